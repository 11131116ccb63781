// The SSE2 conversions: the same work as the scalar forms in 128-bit steps,
// with the leftovers handled one index at a time exactly as the scalar code
// does. Every group loads all of its sources before it stores, and no store
// reaches a source still unread, so the in-place move stays safe.
#include "checks.hpp"
#include "convert.hpp"
#include "layout.hpp"

#if VORDA_INDEX32_SSE2
#include <emmintrin.h>

namespace vorda::index32 {
namespace {

inline __m128i load16(const uint8_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline void store16(uint8_t* p, __m128i v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The low halves of two pairs of expanded indices, in order: lanes 0 and 2
// of a, then lanes 0 and 2 of b. The float shuffle is a pure lane move; the
// values are never interpreted as floats.
inline __m128i low_halves(__m128i a, __m128i b) noexcept {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

}  // namespace

Status pack_sse2(uint8_t* p, uint64_t count) noexcept {
  // Value check over the whole array before any write: OR every index
  // together. The indices above the blocks of eight come first (the pairs,
  // then the odd last one), then the blocks from the top down, so that the
  // move below starts on the lines read last, still in the first-level
  // cache. Two accumulators keep the OR chain short enough for two loads a
  // cycle.
  const uint64_t blocks_end = count / 8 * 8;
  __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
  uint64_t i = blocks_end;
  for (; i + 2 <= count; i += 2) acc0 = _mm_or_si128(acc0, load16(p + 8 * i));
  uint64_t high = i < count ? load_le64(p + 8 * i) : 0;
  for (i = blocks_end; i >= 8; i -= 8) {
    acc0 = _mm_or_si128(acc0, _mm_or_si128(load16(p + 8 * i - 64), load16(p + 8 * i - 48)));
    acc1 = _mm_or_si128(acc1, _mm_or_si128(load16(p + 8 * i - 32), load16(p + 8 * i - 16)));
  }
  const __m128i acc = _mm_or_si128(acc0, acc1);
  uint64_t lanes[2];
  std::memcpy(lanes, &acc, sizeof lanes);
  high |= lanes[0] | lanes[1];
  if ((high & kUpperHalf) != 0) return too_wide;

  // Four indices per step: the 16-byte store at 4i ends at 4i+15, below
  // the first unread source at 8i+32. Two steps share a loop iteration,
  // both loaded before either stores, to halve the loop overhead.
  for (i = 0; i + 8 <= count; i += 8) {
    const __m128i lo = low_halves(load16(p + 8 * i), load16(p + 8 * i + 16));
    const __m128i hi = low_halves(load16(p + 8 * i + 32), load16(p + 8 * i + 48));
    store16(p + 4 * i, lo);
    store16(p + 4 * i + 16, hi);
  }
  for (; i + 4 <= count; i += 4) store16(p + 4 * i, low_halves(load16(p + 8 * i), load16(p + 8 * i + 16)));
  for (; i < count; ++i) store_le32(p + 4 * i, static_cast<uint32_t>(load_le64(p + 8 * i)));
  return ok;
}

namespace {

// One group of four: compact indices j..j+3 (bytes 4j..4j+15) become expanded
// indices j..j+3 (bytes 8j..8j+31); the stores start at 8j >= 4j, above every
// compact index below j that is still to be read.
inline void unpack_group(uint8_t* p, uint64_t j) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = load16(p + 4 * j);
  store16(p + 8 * j + 16, _mm_unpackhi_epi32(c, zero));
  store16(p + 8 * j, _mm_unpacklo_epi32(c, zero));
}

}  // namespace

void unpack_sse2(uint8_t* p, uint64_t count) noexcept {
  uint64_t n = count;
  // Align the remaining count to a multiple of eight with one group of
  // four from the top, then two groups per step, the higher group first.
  if (n % 8 >= 4) {
    unpack_group(p, n - 4);
    n -= 4;
  }
  for (; n >= 8; n -= 8) {
    unpack_group(p, n - 4);
    unpack_group(p, n - 8);
  }
  // The remaining zero to three, highest first, as the scalar code does.
  while (n > 0) {
    --n;
    store_le64(p + 8 * n, load_le32(p + 4 * n));
  }
}

}  // namespace vorda::index32

#endif
