// The record decoder against records written by the library's encoder
// (record_fixture, run by the build; its output named by VORDA_RECORDS).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { decodeRecords } from '../src/decode.js';

// The encoder's bound on the distance of a reconstruction from its point.
const kTolerance = 0.000112;
const cases = JSON.parse(readFileSync(process.env.VORDA_RECORDS, 'utf8'));

test('decoded points lie within the encoder\'s tolerance and keep their colours', () => {
  assert.deepEqual(cases.map((c) => c.stride).sort(), [11, 11, 14, 14]);
  for (const c of cases) {
    const bytes = Buffer.from(c.records, 'hex');
    const count = c.points.length;
    assert.equal(bytes.length, count * c.stride);
    const { positions, colours, intensity } = decodeRecords(new Uint8Array(bytes), c.stride, count);
    let largest = 0;
    for (let i = 0; i < count; i++) {
      const [x, y, z, r, g, b, level] = c.points[i];
      [x, y, z].forEach((v, k) => {
        const error = Math.abs(c.box_min[k] + positions[i * 3 + k] - v);
        assert.ok(error <= kTolerance, `stride ${c.stride} point ${i} axis ${k}: off by ${error}`);
        largest = Math.max(largest, error);
      });
      assert.deepEqual([...colours.subarray(i * 3, i * 3 + 3)], [r, g, b], `stride ${c.stride} point ${i}`);
      assert.equal(intensity[i], level, `stride ${c.stride} point ${i}`);
    }
    // The decoder rebuilds each coordinate the way the encoder checked it, so
    // the largest error is the very one the encoder reported.
    assert.equal(largest, c.max_error, `stride ${c.stride}`);
  }
});

test('a record size other than 11 or 14, or too few bytes, is refused', () => {
  const bytes = new Uint8Array(Buffer.from(cases[0].records, 'hex'));
  assert.throws(() => decodeRecords(bytes, 12, 1), /record size/);
  assert.throws(() => decodeRecords(bytes.subarray(0, 21), 11, 2), /fewer than 2 records/);
  assert.equal(decodeRecords(bytes, 11, 0).positions.length, 0);
});
