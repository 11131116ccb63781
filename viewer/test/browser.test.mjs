// The viewer in a real browser: "vorda_lod serve" on 127.0.0.1 with a small
// tile set made by the build, chromium headless with software WebGL, driven
// through the viewer's test hooks (window.vordaViewer).
//   VORDA_LOD      the vorda_lod program
//   VORDA_TILESET  the tile set's folder
//   VORDA_CHROMIUM the browser (default: chromium on PATH)
//   VORDA_SHOT     where to save the screenshot (default: none)
//   VORDA_VIEWER   the built viewer, and VORDA_PYTHON, for the plain static
//                  server case
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const kBudget = 100000;
const kBackground = [0x10, 0x14, 0x18];

function findChromium() {
  if (process.env.VORDA_CHROMIUM) return process.env.VORDA_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch { /* next */ }
  }
  throw new Error('no chromium on PATH (Debian package chromium) and VORDA_CHROMIUM not set');
}

let server, browser, page, base, profile;
const pageErrors = [];

// Starts a server and resolves to the URL it prints.
function startServer(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'], ...options });
  const url = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) resolve(m[0]);
    });
    child.on('exit', (code) => reject(new Error(`${command} exited with ${code}: ${out}`)));
  });
  return { child, url };
}

before(async () => {
  const started = startServer(process.env.VORDA_LOD, ['serve', process.env.VORDA_TILESET, '--port', '0']);
  server = started.child;
  base = await started.url;
  profile = mkdtempSync(join(tmpdir(), 'vorda-viewer-profile-'));
  const args = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-quic', '--no-first-run', '--no-default-browser-check',
    '--window-size=960,640'];
  // The sandbox cannot start as root; everywhere else it stays on.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, userDataDir: profile, args,
    defaultViewport: { width: 960, height: 640 } });
  page = await browser.newPage();
  page.on('pageerror', (err) => pageErrors.push(String(err)));
  page.on('console', (msg) => { if (msg.type() === 'error') pageErrors.push(msg.text()); });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill('SIGTERM');
  if (profile) rmSync(profile, { recursive: true, force: true });
});

// Waits for the view to settle: nothing loading and nothing left to load.
async function settled() {
  await page.waitForFunction(() => window.vordaViewer.stats().settled, { timeout: 20000, polling: 50 });
  return page.evaluate(() => window.vordaViewer.stats());
}

// The share of the canvas's pixels that are not background.
function coverage() {
  return page.evaluate((bg) => {
    const view = document.getElementById('view');
    const copy = document.createElement('canvas');
    copy.width = view.width;
    copy.height = view.height;
    const ctx = copy.getContext('2d');
    ctx.drawImage(view, 0, 0);
    const px = ctx.getImageData(0, 0, copy.width, copy.height).data;
    let drawn = 0;
    for (let i = 0; i < px.length; i += 4) {
      if (Math.abs(px[i] - bg[0]) + Math.abs(px[i + 1] - bg[1]) + Math.abs(px[i + 2] - bg[2]) > 12) drawn++;
    }
    return drawn / (px.length / 4);
  }, kBackground);
}

test('the viewer draws the tile set within its budget and loads deeper nodes when flown in', async () => {
  await page.goto(`${base}?budget=${kBudget}`);
  const first = await page.evaluate(() => window.vordaViewer.ready);
  assert.ok(first.pointsShown > 0, JSON.stringify(first));
  const wide = await settled();
  // Saved before the checks, so that a failure leaves it to look at.
  if (process.env.VORDA_SHOT) await page.screenshot({ path: process.env.VORDA_SHOT });
  assert.equal(wide.pointBudget, kBudget);
  assert.ok(wide.pointsShown > 0 && wide.pointsShown <= kBudget, JSON.stringify(wide));
  const share = await coverage();
  assert.ok(share > 0.1, `points cover ${(share * 100).toFixed(1)} % of the canvas`);
  const where = await page.$eval('#where', (e) => e.textContent);
  assert.match(where, /EPSG:25832 .* WGS 84: 48\.99\d+° N, 8\.56\d+° E/);
  assert.match(await page.$eval('#progress', (e) => e.textContent), /nodes loading: 0 · points shown: [\d,]+ of 100,000/);

  await page.evaluate(() => window.vordaViewer.flyTo(0.05));
  const near = await settled();
  assert.ok(near.maxLevelShown > wide.maxLevelShown, `deepest level ${wide.maxLevelShown} -> ${near.maxLevelShown}`);
  assert.ok(near.pointsShown > 0 && near.pointsShown <= kBudget, JSON.stringify(near));
  assert.deepEqual(pageErrors, []);
});

test('a missing tile set is reported on the page, not thrown', async () => {
  await page.goto(`${base}?tileset=nothing/tileset.json`);
  await assert.rejects(page.evaluate(() => window.vordaViewer.ready), /HTTP 404/);
  assert.match(await page.$eval('#progress', (e) => e.textContent), /HTTP 404/);
});

test('the viewer copied into the tile set works from a plain static server that ignores ranges, and refuses malformed manifests', async () => {
  const folder = join(profile, 'static');
  cpSync(process.env.VORDA_TILESET, folder, { recursive: true });
  cpSync(process.env.VORDA_VIEWER, folder, { recursive: true });
  const { child, url } = startServer(process.env.VORDA_PYTHON,
    ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', folder, '0']);
  try {
    await page.goto(`${await url}?budget=${kBudget}&colour=level`);
    const first = await page.evaluate(() => window.vordaViewer.ready);
    assert.ok(first.pointsShown > 0, JSON.stringify(first));
    const s = await settled();
    assert.ok(s.pointsShown > 0 && s.pointsShown <= kBudget, JSON.stringify(s));
    assert.ok(await coverage() > 0.1);

    // Manifests the viewer must refuse with a message rather than walk.
    const good = JSON.parse(readFileSync(join(folder, 'tileset.json'), 'utf8'));
    const loop = structuredClone(good);
    loop.nodes[3].children = [1];
    const short = structuredClone(good);
    short.nodes[2].bytes -= 1;
    const missing = { ...good, files: { ...good.files, points: 'missing.bin' } };
    const cases = [['loop.json', loop, /node 3 is malformed/], ['short.json', short, /node 2 is malformed/],
      ['other.json', { points: 1 }, /is not a tile set/], ['missing.json', missing, /missing\.bin: HTTP 404/]];
    for (const [name, manifest, message] of cases) {
      writeFileSync(join(folder, name), JSON.stringify(manifest));
      await page.goto(`${await url}?tileset=${name}`);
      const outcome = await page.evaluate(() => window.vordaViewer.ready.then(() => 'ready', (e) => `refused: ${e.message}`));
      assert.match(outcome, new RegExp(`^refused: .*${message.source}`), name);
      assert.match(await page.$eval('#progress', (e) => e.textContent), message, name);
    }
  } finally {
    child.kill('SIGTERM');
  }
});
