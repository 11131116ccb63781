// Bundles the viewer into OUT (default dist/): viewer.js and worker.js as ES
// modules with three.js inside, beside index.html and style.css.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] || join(here, 'dist');
mkdirSync(out, { recursive: true });
await build({
  entryPoints: { viewer: join(here, 'src/main.js'), worker: join(here, 'src/worker.js') },
  bundle: true, format: 'esm', target: 'es2020', minify: true, sourcemap: true, outdir: out, logLevel: 'warning',
});
for (const f of ['index.html', 'style.css']) copyFileSync(join(here, f), join(out, f));
