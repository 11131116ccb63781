// Node selection on a small hand-made tree: a root of no points (a box too
// wide for its records), two children, and grandchildren under the left one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { selectNodes, projectedSize } from '../src/lod.js';

const box = (x0, x1) => [x0, 0, 0, x1, 10, 10];
const nodes = [
  { id: 0, level: 0, bounds: box(0, 40), count: 0, children: [1, 2] },
  { id: 1, level: 1, bounds: box(0, 20), count: 100, children: [3, 4] },
  { id: 2, level: 1, bounds: box(20, 40), count: 100, children: [] },
  { id: 3, level: 2, bounds: box(0, 10), count: 50, children: [] },
  { id: 4, level: 2, bounds: box(10, 20), count: 50, children: [] },
];
// Looking from the left end, so that node 1 is nearer (larger) than node 2.
const camera = { position: [-30, 5, 5], fov: 60 };
const ids = (list) => list.map((n) => n.id);
const all = () => true;

test('nearest and largest first, children only below a loaded parent, never over the budget', () => {
  assert.ok(projectedSize(nodes[1].bounds, camera, 600) > projectedSize(nodes[2].bounds, camera, 600));
  const cases = [
    // loaded ids, budget, refine pixels -> shown, to load
    { loaded: [], budget: 1000, refine: 1, show: [], load: [1, 2] },
    // node 2, wider but farther, lies between node 3 and node 4 on screen
    { loaded: [1], budget: 1000, refine: 1, show: [1], load: [3, 2, 4] },
    { loaded: [1, 2, 3, 4], budget: 1000, refine: 1, show: [1, 3, 2, 4] },
    { loaded: [1, 2, 3, 4], budget: 250, refine: 1, show: [1, 3, 2] },
    { loaded: [1, 2, 3, 4], budget: 1000, refine: 1e9, show: [1, 2] },
    // a parent over the budget keeps its subtree out too
    { loaded: [1, 2, 3, 4], budget: 99, refine: 1, show: [] },
  ];
  for (const c of cases) {
    const { show, load } = selectNodes(nodes, camera, 600, c.budget, all, (n) => c.loaded.includes(n.id), c.refine);
    assert.deepEqual(ids(show), c.show, JSON.stringify(c));
    assert.deepEqual(ids(load), c.load || [], JSON.stringify(c));
    assert.ok(show.reduce((sum, n) => sum + n.count, 0) <= c.budget);
  }
});

test('a node out of view is dropped with its subtree', () => {
  const visible = (n) => n.id !== 1;
  const { show, load } = selectNodes(nodes, camera, 600, 1000, visible, () => true, 1);
  assert.deepEqual(ids(show), [2]);
  assert.deepEqual(load, []);
  assert.deepEqual(selectNodes([], camera, 600, 1000, all, all), { show: [], load: [] });
});
