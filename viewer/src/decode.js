// Decodes a node's quantized records: each coordinate is an unsigned
// big-endian count of 0.0001 steps above the minimum corner of the node's
// qbox (2 bytes a coordinate in 11-byte records, 3 in 14-byte ones),
// followed by red, green, blue, intensity and one extra byte.

export const STEP = 0.0001;

// Positions come out relative to the qbox minimum, in the units of the tile
// set, so that single precision keeps the 0.0001 step: a node's offset from
// the cloud's origin goes into its object's position in double precision.
export function decodeRecords(bytes, stride, count) {
  if (stride !== 11 && stride !== 14) throw new Error(`unknown record size ${stride}`);
  if (bytes.length < stride * count) throw new Error(`${bytes.length} bytes hold fewer than ${count} records`);
  const positions = new Float32Array(count * 3);
  const colours = new Uint8Array(count * 3);
  const intensity = new Uint8Array(count);
  const w = stride === 11 ? 2 : 3;
  for (let i = 0, o = 0; i < count; i++, o += stride) {
    for (let k = 0; k < 3; k++) {
      const at = o + k * w;
      const n = w === 2 ? (bytes[at] << 8) | bytes[at + 1] : (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
      positions[i * 3 + k] = n * STEP;
    }
    const c = o + 3 * w;
    colours[i * 3] = bytes[c];
    colours[i * 3 + 1] = bytes[c + 1];
    colours[i * 3 + 2] = bytes[c + 2];
    intensity[i] = bytes[c + 3];
  }
  return { positions, colours, intensity };
}
