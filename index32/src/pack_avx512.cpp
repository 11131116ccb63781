// The AVX-512 conversions: the SSE2 forms' passes at 512 bits. The
// leftovers go through masked loads and stores, which neither read nor
// write the lanes they leave out. Every group loads all of its sources
// before it stores, and no store reaches a source still unread, so the
// in-place move stays safe.
#include "convert.hpp"

#if VORDA_INDEX32_X86
#include <immintrin.h>

namespace vorda::index32 {
namespace {

// The first n lanes (n <= 16, or <= 8 for eight-lane masks).
inline __mmask16 first16(uint64_t n) noexcept { return static_cast<__mmask16>((1u << n) - 1); }
inline __mmask8 first8(uint64_t n) noexcept { return static_cast<__mmask8>((1u << n) - 1); }

VORDA_INDEX32_AVX512 inline __m512i load64(const uint8_t* p) noexcept { return _mm512_loadu_si512(p); }
VORDA_INDEX32_AVX512 inline __m256i load32(const uint8_t* p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight compact indices zero-extended. (The zero-masking form with every lane
// set is the plain instruction; GCC 12 warns on the unmasked one's
// undefined fill.)
VORDA_INDEX32_AVX512 inline __m512i widen(__m256i c) noexcept { return _mm512_maskz_cvtepu32_epi64(0xFF, c); }
VORDA_INDEX32_AVX512 inline void store64(uint8_t* p, __m512i v) noexcept { _mm512_storeu_si512(p, v); }

// The low halves of two groups of eight expanded indices, in order.
VORDA_INDEX32_AVX512 inline __m512i low_halves(__m512i a, __m512i b) noexcept {
  const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  return _mm512_permutex2var_epi32(a, even, b);
}

}  // namespace

VORDA_INDEX32_AVX512 Status pack_avx512(uint8_t* p, uint64_t count) noexcept {
  // The value check as in the SSE2 form: the indices above the blocks of
  // thirty-two first (masked), then the blocks from the top down, so that
  // the move starts on the lines read last.
  const uint64_t blocks_end = count / 32 * 32;
  __m512i acc0 = _mm512_setzero_si512(), acc1 = _mm512_setzero_si512();
  for (uint64_t i = blocks_end; i < count; i += 8) {
    const uint64_t n = count - i < 8 ? count - i : 8;
    acc0 = _mm512_or_si512(acc0, _mm512_maskz_loadu_epi64(first8(n), p + 8 * i));
  }
  for (uint64_t i = blocks_end; i >= 32; i -= 32) {
    acc0 = _mm512_or_si512(acc0, _mm512_or_si512(load64(p + 8 * i - 256), load64(p + 8 * i - 192)));
    acc1 = _mm512_or_si512(acc1, _mm512_or_si512(load64(p + 8 * i - 128), load64(p + 8 * i - 64)));
  }
  const __m512i upper = _mm512_set1_epi64(static_cast<long long>(kUpperHalf));
  if (_mm512_test_epi64_mask(_mm512_or_si512(acc0, acc1), upper) != 0) return too_wide;

  // Sixteen indices per step: the 64-byte store at 4i ends at 4i+63, below
  // the first unread source at 8i+128. Two steps per iteration, both loaded
  // before either stores.
  uint64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m512i lo = low_halves(load64(p + 8 * i), load64(p + 8 * i + 64));
    const __m512i hi = low_halves(load64(p + 8 * i + 128), load64(p + 8 * i + 192));
    store64(p + 4 * i, lo);
    store64(p + 4 * i + 64, hi);
  }
  // The last zero to thirty-one in masked steps of sixteen.
  for (; i < count; i += 16) {
    const uint64_t n = count - i < 16 ? count - i : 16;
    const __m512i a = _mm512_maskz_loadu_epi64(first8(n < 8 ? n : 8), p + 8 * i);
    const __m512i b = _mm512_maskz_loadu_epi64(first8(n > 8 ? n - 8 : 0), p + 8 * i + 64);
    _mm512_mask_storeu_epi32(p + 4 * i, first16(n), low_halves(a, b));
  }
  return ok;
}

VORDA_INDEX32_AVX512 void unpack_avx512(uint8_t* p, uint64_t count) noexcept {
  // Groups of sixteen from the top: compact indices j..j+15 (bytes
  // 4j..4j+63) become expanded indices j..j+15 (bytes 8j..8j+127); the
  // stores start at 8j >= 4j, above every compact index below j that is
  // still to be read.
  uint64_t n = count;
  for (; n >= 16; n -= 16) {
    const uint64_t j = n - 16;
    const __m256i lo = load32(p + 4 * j), hi = load32(p + 4 * j + 32);
    store64(p + 8 * j + 64, widen(hi));
    store64(p + 8 * j, widen(lo));
  }
  // The remaining zero to fifteen at the bottom: masked loads of all of them
  // before either masked store.
  if (n > 0) {
    const __m256i lo = _mm256_maskz_loadu_epi32(first8(n < 8 ? n : 8), p);
    const __m256i hi = _mm256_maskz_loadu_epi32(first8(n > 8 ? n - 8 : 0), p + 32);
    _mm512_mask_storeu_epi64(p + 64, first8(n > 8 ? n - 8 : 0), widen(hi));
    _mm512_mask_storeu_epi64(p, first8(n < 8 ? n : 8), widen(lo));
  }
}

}  // namespace vorda::index32

#endif
