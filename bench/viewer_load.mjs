// How fast the viewer opens a tile set served locally: time to the first
// frame with points, to a settled view (nothing loading, nothing left to
// load), and the bytes fetched, from a fresh browser each round; then the
// same after flyTo(0.05). Min and median of the rounds; several tile sets
// take their rounds in turn, so that they meet the same machine load.
//   node bench/viewer_load.mjs TILESET_DIR... [--rounds N] [--budget B] [--lod PROGRAM]
// chromium headless with software WebGL (as the tests run it): the drawing
// is the CPU's, so the times are an upper bound for a machine with a GPU.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../viewer/package.json'));
const puppeteer = require('puppeteer-core');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args.splice(i, 2)[1] : fallback;
};
const rounds = Number(option('--rounds', 5));
const budget = option('--budget', null);
const lod = option('--lod', join(here, '../build/bin/vorda_lod'));
const tilesets = args;
if (!tilesets.length) {
  console.error('usage: node bench/viewer_load.mjs TILESET_DIR... [--rounds N] [--budget B] [--lod PROGRAM]');
  process.exit(2);
}
const chromium = process.env.VORDA_CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();

function serve(dir) {
  const child = spawn(lod, ['serve', dir, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) resolve(m[0]);
    });
    child.on('exit', (code) => reject(new Error(`serve exited with ${code}`)));
  });
  return { child, url };
}

async function round(base) {
  const profile = mkdtempSync(join(tmpdir(), 'vorda-bench-profile-'));
  const flags = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-quic', '--no-first-run', '--window-size=1280,800'];
  if (process.getuid() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, userDataDir: profile, args: flags,
    defaultViewport: { width: 1280, height: 800 } });
  try {
    const page = await browser.newPage();
    await page.goto(base + (budget ? `?budget=${budget}` : ''));
    await page.evaluate(() => window.vordaViewer.ready);
    const waitSettled = () => page.waitForFunction(() => window.vordaViewer.stats().settled,
      { timeout: 120000, polling: 20 });
    await waitSettled();
    const open = await page.evaluate(() => window.vordaViewer.stats());
    const flyStart = await page.evaluate(() => { window.vordaViewer.flyTo(0.05); return performance.now(); });
    await waitSettled();
    const near = await page.evaluate(() => window.vordaViewer.stats());
    return { first: open.firstFrameMs, settled: open.settledMs, bytes: open.bytesFetched, points: open.pointsShown,
      fly: near.settledMs - flyStart, flyBytes: near.bytesFetched - open.bytesFetched, level: near.maxLevelShown };
  } finally {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

const servers = tilesets.map(serve);
const bases = await Promise.all(servers.map((s) => s.url));
const results = tilesets.map(() => []);
for (let i = 0; i < rounds; i++) {
  for (let t = 0; t < tilesets.length; t++) results[t].push(await round(bases[t]));
}
for (const s of servers) s.child.kill('SIGTERM');

const stat = (list, key) => {
  const v = list.map((r) => r[key]).sort((a, b) => a - b);
  const mid = v.length >> 1;
  return { min: v[0], median: v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2 };
};
const rows = [['first frame (from navigation)', 'first', 'ms', 1, 0], ['settled view (from navigation)', 'settled', 'ms', 1, 0],
  ['bytes fetched to settle', 'bytes', 'MB', 1e6, 1], ['points shown', 'points', '', 1, 0],
  ['flyTo(0.05) to settled', 'fly', 'ms', 1, 0], ['bytes fetched for flyTo(0.05)', 'flyBytes', 'MB', 1e6, 1],
  ['deepest level after flyTo(0.05)', 'level', '', 1, 0]];
console.log(`${rounds} rounds each, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
console.log(['', ...tilesets.map((t) => `${t}: min / median`)].join(' | '));
for (const [label, key, unit, scale, digits] of rows) {
  const cells = results.map((list) => {
    const s = stat(list, key);
    return `${(s.min / scale).toFixed(digits)} / ${(s.median / scale).toFixed(digits)} ${unit}`;
  });
  console.log([label, ...cells].join(' | '));
}
