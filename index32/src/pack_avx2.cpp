// The AVX2 conversions: the SSE2 forms' steps at 256 bits, the same order of
// passes and the same leftovers one index at a time. Every group loads all
// of its sources before it stores, and no store reaches a source still
// unread, so the in-place move stays safe.
#include "convert.hpp"

#if VORDA_INDEX32_X86
#include <immintrin.h>

namespace vorda::index32 {
namespace {

VORDA_INDEX32_AVX2 inline __m256i load32(const uint8_t* p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VORDA_INDEX32_AVX2 inline void store32(uint8_t* p, __m256i v) noexcept {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The low halves of two groups of four expanded indices, in order. The float
// shuffle is a pure lane move within each 128-bit half, which the 64-bit
// permute then puts in order.
VORDA_INDEX32_AVX2 inline __m256i low_halves(__m256i a, __m256i b) noexcept {
  const __m256 mixed = _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_permute4x64_epi64(_mm256_castps_si256(mixed), _MM_SHUFFLE(3, 1, 2, 0));
}

}  // namespace

VORDA_INDEX32_AVX2 Status pack_avx2(uint8_t* p, uint64_t count) noexcept {
  // The value check as in the SSE2 form: the indices above the blocks of
  // sixteen first, then the blocks from the top down, so that the move
  // starts on the lines read last.
  const uint64_t blocks_end = count / 16 * 16;
  __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
  uint64_t i = blocks_end;
  for (; i + 4 <= count; i += 4) acc0 = _mm256_or_si256(acc0, load32(p + 8 * i));
  uint64_t high = 0;
  for (; i < count; ++i) high |= load_le64(p + 8 * i);
  for (i = blocks_end; i >= 16; i -= 16) {
    acc0 = _mm256_or_si256(acc0, _mm256_or_si256(load32(p + 8 * i - 128), load32(p + 8 * i - 96)));
    acc1 = _mm256_or_si256(acc1, _mm256_or_si256(load32(p + 8 * i - 64), load32(p + 8 * i - 32)));
  }
  const __m256i upper = _mm256_set1_epi64x(static_cast<long long>(kUpperHalf));
  if (!_mm256_testz_si256(_mm256_or_si256(acc0, acc1), upper) || (high & kUpperHalf) != 0) return too_wide;

  // Eight indices per step: the 32-byte store at 4i ends at 4i+31, below the
  // first unread source at 8i+64. Two steps per iteration, both loaded
  // before either stores.
  for (i = 0; i + 16 <= count; i += 16) {
    const __m256i lo = low_halves(load32(p + 8 * i), load32(p + 8 * i + 32));
    const __m256i hi = low_halves(load32(p + 8 * i + 64), load32(p + 8 * i + 96));
    store32(p + 4 * i, lo);
    store32(p + 4 * i + 32, hi);
  }
  for (; i + 8 <= count; i += 8) store32(p + 4 * i, low_halves(load32(p + 8 * i), load32(p + 8 * i + 32)));
  for (; i < count; ++i) store_le32(p + 4 * i, static_cast<uint32_t>(load_le64(p + 8 * i)));
  return ok;
}

namespace {

// One group of eight: compact indices j..j+7 (bytes 4j..4j+31) become
// expanded indices j..j+7 (bytes 8j..8j+63); the stores start at 8j >= 4j,
// above every compact index below j that is still to be read.
VORDA_INDEX32_AVX2 inline void unpack_group(uint8_t* p, uint64_t j) noexcept {
  const __m256i c = load32(p + 4 * j);
  store32(p + 8 * j + 32, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(c, 1)));
  store32(p + 8 * j, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(c)));
}

}  // namespace

VORDA_INDEX32_AVX2 void unpack_avx2(uint8_t* p, uint64_t count) noexcept {
  uint64_t n = count;
  // Align the remaining count to a multiple of sixteen with one group of
  // eight from the top, then two groups per step, the higher group first.
  if (n % 16 >= 8) {
    unpack_group(p, n - 8);
    n -= 8;
  }
  for (; n >= 16; n -= 16) {
    unpack_group(p, n - 8);
    unpack_group(p, n - 16);
  }
  // The remaining zero to seven, highest first, as the scalar code does.
  while (n > 0) {
    --n;
    store_le64(p + 8 * n, load_le32(p + 4 * n));
  }
}

}  // namespace vorda::index32

#endif
