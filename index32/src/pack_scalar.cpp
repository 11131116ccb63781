// The constant exports and the scalar conversions. These are the definition
// of the conversion; the SSE2 forms beside them must match them byte for byte.
#include "checks.hpp"
#include "convert.hpp"
#include "layout.hpp"

namespace vorda::index32 {

// Packing. The first pass reads every index, so a refused array has not been
// written at all. The second pass runs upward: the store for index i covers
// bytes 4i..4i+3, at or below index i's own bytes, and every expanded index
// it overlaps has already been read.
Status pack_scalar(uint8_t* p, uint64_t count) noexcept {
  uint64_t high = 0;
  uint64_t i = 0;
  for (; i + 4 <= count; i += 4)
    high |= load_le64(p + 8 * i) | load_le64(p + 8 * i + 8) | load_le64(p + 8 * i + 16) | load_le64(p + 8 * i + 24);
  for (; i < count; ++i) high |= load_le64(p + 8 * i);
  if ((high & kUpperHalf) != 0) return too_wide;

  for (i = 0; i + 4 <= count; i += 4) {
    const uint64_t e0 = load_le64(p + 8 * i);
    const uint64_t e1 = load_le64(p + 8 * i + 8);
    const uint64_t e2 = load_le64(p + 8 * i + 16);
    const uint64_t e3 = load_le64(p + 8 * i + 24);
    store_le32(p + 4 * i, static_cast<uint32_t>(e0));
    store_le32(p + 4 * i + 4, static_cast<uint32_t>(e1));
    store_le32(p + 4 * i + 8, static_cast<uint32_t>(e2));
    store_le32(p + 4 * i + 12, static_cast<uint32_t>(e3));
  }
  for (; i < count; ++i) store_le32(p + 4 * i, static_cast<uint32_t>(load_le64(p + 8 * i)));
  return ok;
}

// Unpacking runs downward: the store for index i covers bytes 8i..8i+7, at
// or above byte 4i, so it lands above every compact index not yet read.
// Groups of four from the top, the remaining zero to three at the bottom.
void unpack_scalar(uint8_t* p, uint64_t count) noexcept {
  uint64_t i = count;
  for (; i >= 4; i -= 4) {
    const uint32_t c3 = load_le32(p + 4 * i - 4);
    const uint32_t c2 = load_le32(p + 4 * i - 8);
    const uint32_t c1 = load_le32(p + 4 * i - 12);
    const uint32_t c0 = load_le32(p + 4 * i - 16);
    store_le64(p + 8 * i - 8, c3);
    store_le64(p + 8 * i - 16, c2);
    store_le64(p + 8 * i - 24, c1);
    store_le64(p + 8 * i - 32, c0);
  }
  while (i > 0) {
    --i;
    store_le64(p + 8 * i, load_le32(p + 4 * i));
  }
}

}  // namespace vorda::index32

using namespace vorda::index32;

extern "C" {

ID32_API int32_t id32_abi_version(void) { return 1; }
ID32_API int32_t id32_expanded_bytes(void) { return static_cast<int32_t>(kExpandedBytes); }
ID32_API int32_t id32_compact_bytes(void) { return static_cast<int32_t>(kCompactBytes); }

ID32_API int32_t id32_pack_scalar(void* indices, int64_t indices_bytes, uint64_t count) {
  if (const Status s = check_arguments(indices, indices_bytes, count); s != ok) return s;
  if (count == 0) return ok;
  return pack_scalar(static_cast<uint8_t*>(indices), count);
}

ID32_API int32_t id32_unpack_scalar(void* indices, int64_t indices_bytes, uint64_t count) {
  if (const Status s = check_arguments(indices, indices_bytes, count); s != ok) return s;
  if (count == 0) return ok;
  unpack_scalar(static_cast<uint8_t*>(indices), count);
  return ok;
}

}  // extern "C"
