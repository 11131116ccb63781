// The lock file pins every package by version and integrity hash and records
// no download address, so that npm ci works against whichever registry the
// machine is set up for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const read = (name) => JSON.parse(readFileSync(new URL(`../${name}`, import.meta.url), 'utf8'));

test('package-lock.json pins every package and names no registry', () => {
  const lock = read('package-lock.json');
  const manifest = read('package.json');
  const wanted = { ...manifest.dependencies, ...manifest.devDependencies };
  for (const [name, version] of Object.entries(wanted)) {
    assert.equal(lock.packages[`node_modules/${name}`].version, version, name);
  }
  for (const [path, entry] of Object.entries(lock.packages)) {
    if (!path) continue;
    assert.equal(entry.resolved, undefined, `${path} records where it was downloaded`);
    assert.match(entry.integrity || '', /^sha512-/, `${path} has no integrity hash`);
  }
});
