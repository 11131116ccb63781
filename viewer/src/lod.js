// Which nodes to show: walked from the root, largest on screen first, within
// a point budget. A node's children are considered only once it is loaded,
// so coarse levels always come before fine ones, and a node out of view is
// dropped with its whole subtree (a child's bounds lie inside its parent's).

// Radius of a node's bounding sphere in pixels on a screen height pixels
// tall: infinite when the camera is inside the sphere. So a near node and a
// large one both come out large.
export function projectedSize(bounds, camera, height) {
  const c = [(bounds[0] + bounds[3]) / 2, (bounds[1] + bounds[4]) / 2, (bounds[2] + bounds[5]) / 2];
  const r = Math.hypot(bounds[3] - bounds[0], bounds[4] - bounds[1], bounds[5] - bounds[2]) / 2;
  const d = Math.hypot(c[0] - camera.position[0], c[1] - camera.position[1], c[2] - camera.position[2]);
  if (d <= r) return Infinity;
  const slope = Math.tan((camera.fov * Math.PI) / 360);
  return (r / (d * slope)) * (height / 2);
}

// A node smaller than this on screen (radius in pixels) is drawn but not
// refined: its sample is already about as dense as the screen.
export const kRefinePixels = 60;

// nodes: the tile set's nodes (ids are indices); visible(node): the frustum
// test; loaded(node): whether its points are here. Returns { show, load }:
// the nodes to draw, and those to fetch in the order to fetch them (largest
// on screen first). A node of no points (a box too wide for its records)
// needs no fetch and always passes its children on.
export function selectNodes(nodes, camera, height, budget, visible, loaded, refinePixels = kRefinePixels) {
  const show = [];
  const load = [];
  let points = 0;
  if (!nodes.length) return { show, load };
  const queue = [{ id: 0, size: projectedSize(nodes[0].bounds, camera, height) }];
  while (queue.length) {
    // The queue stays small (the frontier of the walk): a linear pick of the
    // largest is cheaper than keeping a heap in order.
    let best = 0;
    for (let i = 1; i < queue.length; i++) if (queue[i].size > queue[best].size) best = i;
    const { id, size } = queue[best];
    queue[best] = queue[queue.length - 1];
    queue.pop();
    const node = nodes[id];
    if (!visible(node)) continue;
    if (node.count > 0) {
      if (points + node.count > budget) continue;
      points += node.count;
      if (!loaded(node)) {
        load.push(node);
        continue;
      }
      show.push(node);
      if (size < refinePixels) continue;
    }
    for (const child of node.children) {
      queue.push({ id: child, size: projectedSize(nodes[child].bounds, camera, height) });
    }
  }
  return { show, load };
}
