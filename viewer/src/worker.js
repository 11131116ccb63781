// Decodes nodes off the main thread; the arrays go back as transfers.
import { decodeRecords } from './decode.js';

self.onmessage = (e) => {
  const { id, buffer, stride, count } = e.data;
  try {
    const { positions, colours, intensity } = decodeRecords(new Uint8Array(buffer), stride, count);
    self.postMessage({ id, positions, colours, intensity }, [positions.buffer, colours.buffer, intensity.buffer]);
  } catch (err) {
    self.postMessage({ id, error: String(err) });
  }
};
