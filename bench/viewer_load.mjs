// How fast the viewer opens a tile set served locally: time to the first
// frame with points, to a settled view (nothing loading, nothing left to
// load), and the bytes fetched, from a fresh browser each round; then the
// same after flyTo(0.05). Min and median of the rounds.
//   node bench/viewer_load.mjs TILESET_DIR [--rounds N] [--budget B] [--lod PROGRAM]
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
const tileset = args[0];
if (!tileset) {
  console.error('usage: node bench/viewer_load.mjs TILESET_DIR [--rounds N] [--budget B] [--lod PROGRAM]');
  process.exit(2);
}
const chromium = process.env.VORDA_CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();

const server = spawn(lod, ['serve', tileset, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
const base = await new Promise((resolve, reject) => {
  let out = '';
  server.stdout.on('data', (d) => {
    out += d;
    const m = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
    if (m) resolve(m[0]);
  });
  server.on('exit', (code) => reject(new Error(`serve exited with ${code}`)));
});

async function round() {
  const profile = mkdtempSync(join(tmpdir(), 'vorda-bench-profile-'));
  const flags = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--window-size=1280,800'];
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

const results = [];
for (let i = 0; i < rounds; i++) results.push(await round());
server.kill('SIGTERM');

const stat = (key) => {
  const v = results.map((r) => r[key]).sort((a, b) => a - b);
  const mid = v.length >> 1;
  return { min: v[0], median: v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2 };
};
const line = (label, key, unit, scale = 1, digits = 0) => {
  const s = stat(key);
  console.log(`${label.padEnd(34)} min ${(s.min / scale).toFixed(digits).padStart(9)} ${unit}` +
    `   median ${(s.median / scale).toFixed(digits).padStart(9)} ${unit}`);
};
console.log(`${tileset}: ${rounds} rounds, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
line('first frame (from navigation)', 'first', 'ms');
line('settled view (from navigation)', 'settled', 'ms');
line('bytes fetched to settle', 'bytes', 'MB', 1e6, 1);
line('points shown', 'points', 'points');
line('flyTo(0.05) to settled', 'fly', 'ms');
line('bytes fetched for flyTo(0.05)', 'flyBytes', 'MB', 1e6, 1);
line('deepest level after flyTo(0.05)', 'level', '');
