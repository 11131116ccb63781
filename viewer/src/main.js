// The tile-set viewer: reads tileset.json, fetches each node's records from
// points.bin by byte range, decodes them in workers and draws the nodes that
// matter most on screen within a point budget. Plain files are all it needs.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { selectNodes } from './lod.js';

const params = new URLSearchParams(location.search);
const kDefaultBudget = 3_000_000;
const kMinBudget = 1000;
// Fetches in flight at once: a browser opens about six connections a host.
const kMaxLoads = 6;
// Loaded nodes kept beyond the budget, so that turning back costs no fetch.
const kKeepFactor = 2;
// A server that ignores ranges sends the whole points.bin; up to this size
// it is kept and sliced, beyond it the viewer gives up with a message.
const kWholeFileLimit = 512 * 1024 * 1024;
const kLevelColours = [0xe6194b, 0x3cb44b, 0xffe119, 0x4363d8, 0xf58231, 0x911eb4, 0x46f0f0, 0xf032e6,
  0xbcf60c, 0xfabebe, 0x008080, 0xe6beff, 0x9a6324, 0xfffac8, 0x800000, 0xaaffc3];

function numberParam(name, fallback, min, max) {
  const v = Number(params.get(name));
  return params.has(name) && Number.isFinite(v) ? Math.min(max, Math.max(min, v)) : fallback;
}

const tilesetUrl = new URL(params.get('tileset') || 'tileset.json', location.href);
const state = {
  budget: Math.round(numberParam('budget', kDefaultBudget, kMinBudget, 1e9)),
  pointSize: numberParam('size', 2, 1, 16),
  colourBy: ['rgb', 'intensity', 'level'].includes(params.get('colour')) ? params.get('colour') : 'rgb',
  loading: 0,
  loaded: new Map(), // id -> { object, lastUsed }
  requested: new Set(),
  failed: new Set(),
  shown: [],
  queue: [], // nodes to fetch, in order
  toLoad: 0,
  frame: 0,
  bytesFetched: 0,
  firstFrameMs: null,
  settledMs: null,
  lastError: null,
  dirty: true,
};

const canvas = document.getElementById('view');
const progress = document.getElementById('progress');
const renderer = new THREE.WebGLRenderer({ canvas, antialias: false, preserveDrawingBuffer: true });
renderer.setPixelRatio(window.devicePixelRatio);
const scene = new THREE.Scene();
scene.background = new THREE.Color(0x101418);
const camera = new THREE.PerspectiveCamera(60, 1, 0.1, 1e7);
const controls = new OrbitControls(camera, canvas);
controls.enableDamping = false;
controls.zoomToCursor = true;
controls.listenToKeyEvents(window);
controls.addEventListener('change', () => { state.dirty = true; });
const material = new THREE.PointsMaterial({ size: state.pointSize, sizeAttenuation: false, vertexColors: true });

// Decoding runs in a few workers, one job at a time each, round robin.
const workers = [];
const pending = new Map();
let nextJob = 0;
for (let i = 0; i < Math.min(4, Math.max(1, (navigator.hardwareConcurrency || 2) - 1)); i++) {
  const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = (e) => {
    const job = pending.get(e.data.id);
    pending.delete(e.data.id);
    if (e.data.error) job.reject(new Error(e.data.error));
    else job.resolve(e.data);
  };
  workers.push(worker);
}
function decode(buffer, stride, count) {
  return new Promise((resolve, reject) => {
    const id = nextJob++;
    pending.set(id, { resolve, reject });
    workers[id % workers.length].postMessage({ id, buffer, stride, count }, [buffer]);
  });
}

let tileset = null;
let nodes = [];
let origin = new THREE.Vector3();
let startDistance = 1;
let readyResolve, readyReject;
const ready = new Promise((res, rej) => { readyResolve = res; readyReject = rej; });

function fail(message) {
  progress.textContent = message;
  readyReject(new Error(message));
}

function colourArray(node, decoded) {
  const n = decoded.intensity.length;
  if (state.colourBy === 'intensity') {
    const c = new Uint8Array(n * 3);
    for (let i = 0; i < n; i++) c[i * 3] = c[i * 3 + 1] = c[i * 3 + 2] = decoded.intensity[i];
    return c;
  }
  if (state.colourBy === 'level') {
    const colour = new THREE.Color(kLevelColours[node.level % kLevelColours.length]);
    const rgb = [colour.r * 255, colour.g * 255, colour.b * 255];
    const c = new Uint8Array(n * 3);
    for (let i = 0; i < c.length; i++) c[i] = rgb[i % 3];
    return c;
  }
  return decoded.colours;
}

// points.bin as a whole, once, for a server that answered a range with it.
let wholeFile = null;

async function fetchRecords(node) {
  const url = new URL(tileset.files.points, tilesetUrl);
  if (wholeFile) return (await wholeFile).slice(node.offset, node.offset + node.bytes);
  const response = await fetch(url, { headers: { Range: `bytes=${node.offset}-${node.offset + node.bytes - 1}` } });
  if (response.status === 206) {
    const buffer = await response.arrayBuffer();
    state.bytesFetched += buffer.byteLength;
    if (buffer.byteLength !== node.bytes) throw new Error(`${url}: ${buffer.byteLength} bytes for a node of ${node.bytes}`);
    return buffer;
  }
  if (response.status !== 200) throw new Error(`${url}: HTTP ${response.status}`);
  const size = Number(response.headers.get('content-length'));
  if (size > kWholeFileLimit) {
    response.body.cancel();
    throw new Error(`${url}: the server ignores range requests and the file is too large to fetch whole`);
  }
  // The first fetches go out together: one whole file is kept, the others'
  // transfers are stopped.
  if (wholeFile) response.body.cancel();
  else wholeFile = response.arrayBuffer().then((b) => { state.bytesFetched += b.byteLength; return b; });
  return (await wholeFile).slice(node.offset, node.offset + node.bytes);
}

async function loadNode(node) {
  state.requested.add(node.id);
  state.loading++;
  try {
    const decoded = await decode(await fetchRecords(node), node.stride, node.count);
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(decoded.positions, 3));
    geometry.setAttribute('color', new THREE.BufferAttribute(colourArray(node, decoded), 3, true));
    geometry.boundingSphere = new THREE.Sphere(new THREE.Vector3(), Infinity);
    const object = new THREE.Points(geometry, material);
    // Positions are relative to the node's qbox minimum; its offset from the
    // cloud's origin is kept in double precision here.
    object.position.set(node.qbox[0] - origin.x, node.qbox[1] - origin.y, node.qbox[2] - origin.z);
    object.frustumCulled = false;
    object.visible = false;
    object.userData = { node, decoded };
    scene.add(object);
    state.loaded.set(node.id, { object, lastUsed: state.frame });
  } catch (err) {
    // Not asked again: a node that failed once would fail in a loop.
    state.failed.add(node.id);
    console.error(err);
    // Kept on the progress line, which every frame rewrites.
    state.lastError = `node ${node.id}: ${err.message}`;
    progress.textContent = state.lastError;
    // Before anything is drawn, a node that cannot be read (points.bin
    // missing, say) means nothing will be.
    if (state.firstFrameMs === null) readyReject(new Error(state.lastError));
  } finally {
    state.loading--;
    state.dirty = true;
    // The next fetch starts now rather than at the next frame: drawing a
    // frame may take longer than a fetch.
    pump();
  }
}

// Starts fetches from the last selection's list, largest first, up to the
// limit in flight.
function pump() {
  while (state.loading < kMaxLoads && state.queue.length) {
    const n = state.queue.shift();
    if (!state.requested.has(n.id)) loadNode(n);
  }
}

function nodeBox(node) {
  const b = node.bounds;
  return new THREE.Box3(new THREE.Vector3(b[0] - origin.x, b[1] - origin.y, b[2] - origin.z),
    new THREE.Vector3(b[3] - origin.x, b[4] - origin.y, b[5] - origin.z));
}

const frustum = new THREE.Frustum();
const viewProjection = new THREE.Matrix4();
function update() {
  state.frame++;
  camera.updateMatrixWorld();
  frustum.setFromProjectionMatrix(viewProjection.multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse));
  const cam = { position: [camera.position.x + origin.x, camera.position.y + origin.y, camera.position.z + origin.z],
    fov: camera.fov };
  const { show, load } = selectNodes(nodes, cam, canvas.clientHeight || 600, state.budget,
    (n) => frustum.intersectsBox(n.box), (n) => state.loaded.has(n.id) || state.failed.has(n.id));
  for (const entry of state.loaded.values()) entry.object.visible = false;
  state.shown = [];
  for (const n of show) {
    const entry = state.loaded.get(n.id);
    if (!entry) continue; // failed
    entry.object.visible = true;
    entry.lastUsed = state.frame;
    state.shown.push(n);
  }
  state.queue = load.filter((n) => !state.requested.has(n.id));
  state.toLoad = state.queue.length;
  pump();
  evict();
}

// Beyond kKeepFactor times the budget, the nodes unused longest go.
function evict() {
  let held = 0;
  for (const e of state.loaded.values()) held += e.object.userData.node.count;
  if (held <= kKeepFactor * state.budget) return;
  const old = [...state.loaded.entries()].filter(([, e]) => e.lastUsed < state.frame)
    .sort((a, b) => a[1].lastUsed - b[1].lastUsed);
  for (const [id, e] of old) {
    if (held <= kKeepFactor * state.budget) break;
    scene.remove(e.object);
    e.object.geometry.dispose();
    state.loaded.delete(id);
    state.requested.delete(id);
    held -= e.object.userData.node.count;
  }
}

function stats() {
  let pointsShown = 0;
  let maxLevelShown = -1;
  for (const n of state.shown) {
    pointsShown += n.count;
    maxLevelShown = Math.max(maxLevelShown, n.level);
  }
  return {
    pointsShown, pointBudget: state.budget, nodesLoaded: state.loaded.size, nodesLoading: state.loading,
    nodesShown: state.shown.length, maxLevelShown, nodes: nodes.length, bytesFetched: state.bytesFetched,
    settled: !state.dirty && state.loading === 0 && state.toLoad === 0, firstFrameMs: state.firstFrameMs, settledMs: state.settledMs,
  };
}

function showProgress() {
  if (!tileset) return;
  const s = stats();
  progress.textContent = `nodes loading: ${s.nodesLoading} · points shown: ${s.pointsShown.toLocaleString('en')}` +
    ` of ${s.pointBudget.toLocaleString('en')} · nodes shown: ${s.nodesShown} of ${s.nodes}` +
    ` · deepest level: ${s.maxLevelShown}` + (state.lastError ? ` · ${state.lastError}` : '');
}

function resize() {
  const w = canvas.clientWidth, h = canvas.clientHeight;
  renderer.setSize(w, h, false);
  camera.aspect = w / Math.max(h, 1);
  camera.updateProjectionMatrix();
  state.dirty = true;
}

function recolour() {
  for (const e of state.loaded.values()) {
    const { node, decoded } = e.object.userData;
    e.object.geometry.setAttribute('color', new THREE.BufferAttribute(colourArray(node, decoded), 3, true));
  }
  state.dirty = true;
}

// Moves the camera along its line to the cloud's centre, to a fraction of
// the distance it started at, and looks at the centre.
function flyTo(fraction) {
  const direction = camera.position.clone();
  if (direction.lengthSq() === 0) direction.set(1, -1, 1);
  camera.position.copy(direction.normalize().multiplyScalar(startDistance * fraction));
  controls.target.set(0, 0, 0);
  controls.update();
  state.settledMs = null;
  state.dirty = true;
}

function setupUi() {
  const budget = document.getElementById('budget');
  budget.value = state.budget;
  budget.onchange = () => {
    state.budget = Math.max(kMinBudget, Math.round(Number(budget.value)) || kDefaultBudget);
    budget.value = state.budget;
    state.dirty = true;
  };
  const size = document.getElementById('size');
  size.value = state.pointSize;
  size.oninput = () => { material.size = Number(size.value); state.dirty = true; };
  const colour = document.getElementById('colour');
  colour.value = state.colourBy;
  colour.onchange = () => { state.colourBy = colour.value; recolour(); };
}

function describePlace() {
  const where = document.getElementById('where');
  const crs = tileset.crs && tileset.crs.epsg ? `EPSG:${tileset.crs.epsg} ${tileset.crs.name || ''}` : 'CRS unknown';
  const w = tileset.wgs84;
  if (w) {
    const lat = (w.south + w.north) / 2, lon = (w.west + w.east) / 2;
    where.textContent = `${crs} · WGS 84: ${Math.abs(lat).toFixed(6)}° ${lat < 0 ? 'S' : 'N'}, ` +
      `${Math.abs(lon).toFixed(6)}° ${lon < 0 ? 'W' : 'E'}`;
    where.title = `west ${w.west}, south ${w.south}, east ${w.east}, north ${w.north}`;
  } else {
    where.textContent = crs;
  }
}

function frame() {
  requestAnimationFrame(frame);
  if (!state.dirty) return;
  state.dirty = false;
  update();
  renderer.render(scene, camera);
  showProgress();
  const s = stats();
  if (state.firstFrameMs === null && state.shown.length > 0) {
    state.firstFrameMs = performance.now();
    readyResolve(stats());
  }
  if (s.settled && state.settledMs === null && state.firstFrameMs !== null) state.settledMs = performance.now();
}

// What the viewer relies on in a node: its id is its position, its boxes
// are six finite numbers, its records fit its count and stride, and its
// children come after it (the file's depth-first order), so that no walk
// can loop or read past the list.
function wellFormed(n, i, length) {
  const box = (b) => Array.isArray(b) && b.length === 6 && b.every(Number.isFinite) && b[0] <= b[3] &&
    b[1] <= b[4] && b[2] <= b[5];
  const whole = (v) => Number.isSafeInteger(v) && v >= 0;
  return n && n.id === i && box(n.bounds) && whole(n.count) && whole(n.level) &&
    (n.count === 0 || (box(n.qbox) && (n.stride === 11 || n.stride === 14) && whole(n.offset) &&
      n.bytes === n.count * n.stride)) &&
    Array.isArray(n.children) && n.children.every((c) => Number.isInteger(c) && c > i && c < length);
}

// The camera starts looking down at the cloud from the south-east, as far
// away as it must be to see the whole box (with a margin).
const startDirection = new THREE.Vector3(1.2, -1.6, 1.1).normalize();
const kFitMargin = 0.9;

function fitDistance(bounds) {
  const forward = startDirection.clone().negate();
  const right = new THREE.Vector3().crossVectors(forward, new THREE.Vector3(0, 0, 1)).normalize();
  const up = new THREE.Vector3().crossVectors(right, forward);
  const tanV = Math.tan((camera.fov * Math.PI) / 360) * kFitMargin;
  const tanH = tanV * camera.aspect;
  const half = [(bounds[3] - bounds[0]) / 2, (bounds[4] - bounds[1]) / 2, (bounds[5] - bounds[2]) / 2];
  let distance = 1e-3;
  for (let corner = 0; corner < 8; corner++) {
    const c = new THREE.Vector3(...half.map((h, k) => ((corner >> k) & 1 ? h : -h)));
    const depth = c.dot(startDirection);
    distance = Math.max(distance, depth + Math.abs(c.dot(up)) / tanV, depth + Math.abs(c.dot(right)) / tanH);
  }
  return distance;
}

async function main() {
  setupUi();
  resize();
  window.addEventListener('resize', resize);
  const response = await fetch(tilesetUrl);
  if (!response.ok) return fail(`${tilesetUrl}: HTTP ${response.status}`);
  const manifest = await response.arrayBuffer();
  state.bytesFetched += manifest.byteLength;
  tileset = JSON.parse(new TextDecoder().decode(manifest));
  if (!Array.isArray(tileset.nodes) || !tileset.files || !tileset.files.points) {
    return fail(`${tilesetUrl} is not a tile set`);
  }
  nodes = tileset.nodes;
  describePlace();
  if (!nodes.length || !tileset.points) {
    progress.textContent = 'the tile set holds no points';
    readyResolve(stats());
    return;
  }
  const bad = nodes.findIndex((n, i) => !wellFormed(n, i, nodes.length));
  if (bad >= 0) return fail(`${tilesetUrl}: node ${bad} is malformed`);
  const root = nodes[0].bounds;
  origin = new THREE.Vector3((root[0] + root[3]) / 2, (root[1] + root[4]) / 2, (root[2] + root[5]) / 2);
  for (const n of nodes) n.box = nodeBox(n);
  const radius = Math.max(1e-3, Math.hypot(root[3] - root[0], root[4] - root[1], root[5] - root[2]) / 2);
  camera.up.set(0, 0, 1);
  camera.position.copy(startDirection).multiplyScalar(fitDistance(root));
  camera.near = radius / 1e4;
  camera.far = radius * 100;
  camera.updateProjectionMatrix();
  controls.target.set(0, 0, 0);
  controls.update();
  startDistance = camera.position.length();
  state.dirty = true;
  requestAnimationFrame(frame);
}

window.vordaViewer = { ready, stats, flyTo };
main().catch((err) => fail(String(err)));
