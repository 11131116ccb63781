// The four-at-a-time SSE2 kernels of the codec. Each handles the indices
// k .. k + 3 together with the index before them; the callers run the one to
// three that remain through the same rules one at a time, carrying the
// running value across.
#ifndef VORDA_INDEX_DELTA_GAPS_SSE2_HPP
#define VORDA_INDEX_DELTA_GAPS_SSE2_HPP

#include "format.hpp"

#if VORDA_IDD_SSE2
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace vorda::idd::sse2 {

// Encoder side. `p` points at list element k; the group is the gaps of
// elements k .. k + 3, each with the element before it (so p - 8 is read).

// The four d(k) of a group in 64-bit lanes, two per register. When both
// elements of a lane are at most 2^32 - 1, the high half of d is zero
// exactly when the element rises; the low halves are the 32-bit d(k).
struct Wide {
  __m128i d01;
  __m128i d23;
};

inline Wide wide_gaps_minus_one(const uint8_t* p) {
  const __m128i minus_one = _mm_set1_epi32(-1);
  const __m128i c01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i c23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i p01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 8));
  const __m128i p23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  return {_mm_add_epi64(_mm_sub_epi64(c01, p01), minus_one), _mm_add_epi64(_mm_sub_epi64(c23, p23), minus_one)};
}

// The low halves of two registers of 64-bit lanes as four 32-bit lanes.
inline __m128i low_halves(__m128i ab, __m128i cd) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(ab), _mm_castsi128_ps(cd), _MM_SHUFFLE(2, 0, 2, 0)));
}

// The four gaps (d + 1) of a checked group as 32-bit lanes: the list holds
// only values up to 2^32 - 1, so the low halves of the differences are the
// gaps.
inline __m128i gaps4(const uint8_t* p) {
  const __m128i c01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i c23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i p01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 8));
  const __m128i p23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  return low_halves(_mm_sub_epi64(c01, p01), _mm_sub_epi64(c23, p23));
}

// The four elements themselves, low halves (the absolute form).
inline __m128i elements4(const uint8_t* p) {
  return low_halves(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
}

// Payload entries of gaps whose d fits the form. packs saturates signed
// values, so each narrowing first brings the values into the signed range.
inline __m128i bytes16(__m128i g0, __m128i g1, __m128i g2, __m128i g3) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i lo = _mm_sub_epi16(_mm_packs_epi32(g0, g1), one);  // gaps <= 256 fit i16
  const __m128i hi = _mm_sub_epi16(_mm_packs_epi32(g2, g3), one);
  return _mm_packus_epi16(lo, hi);  // d <= 255
}

inline uint32_t bytes4(__m128i g) {
  const __m128i w = _mm_sub_epi16(_mm_packs_epi32(g, g), _mm_set1_epi16(1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
}

inline __m128i words8(__m128i g0, __m128i g1) {
  // d - 2^15 fits i16 for every d up to 0xFFFF; the top bit is restored
  // after narrowing.
  const __m128i bias = _mm_set1_epi32(32768 + 1);
  const __m128i w = _mm_packs_epi32(_mm_sub_epi32(g0, bias), _mm_sub_epi32(g1, bias));
  return _mm_xor_si128(w, _mm_set1_epi16(INT16_MIN));
}

// The d bits of four gaps of 1 or 2: bit 1 of each gap, moved to the sign
// bit and gathered; bit j of the result belongs to lane j.
inline uint32_t bits4(__m128i g) {
  return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(g, 30))));
}

// Decoder side. The value before each lane: [last[3], cur[0], cur[1], cur[2]].
inline __m128i previous(__m128i cur, __m128i last) {
  return _mm_or_si128(_mm_slli_si128(cur, 4), _mm_srli_si128(last, 12));
}

// A vector whose lane 3 holds v, as `last` for the first group.
inline __m128i lane3(uint32_t v) { return _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(v)), 12); }

inline uint32_t lane3_of(__m128i v) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3))));
}

// All-ones lanes where cur > prev as unsigned 32-bit numbers: SSE2 compares
// only signed lanes, so both sides are moved by 2^31 first.
inline __m128i rises(__m128i cur, __m128i prev) {
  const __m128i bias = _mm_set1_epi32(INT32_MIN);
  return _mm_cmpgt_epi32(_mm_xor_si128(cur, bias), _mm_xor_si128(prev, bias));
}

// Decoder side: gaps (entry + 1) of four indices widened to 32-bit lanes.
inline __m128i gaps_from_bits4(uint32_t nibble) {
  const __m128i lanes = _mm_setr_epi32(1, 2, 4, 8);
  const __m128i set = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(nibble)), lanes), lanes);
  return _mm_sub_epi32(_mm_set1_epi32(1), set);  // set lanes are -1: gap 2
}

inline __m128i gaps_from_bytes4(const uint8_t* p) {
  int32_t b;
  std::memcpy(&b, p, 4);
  const __m128i z = _mm_setzero_si128();
  const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(b), z), z);
  return _mm_add_epi32(v, _mm_set1_epi32(1));
}

inline __m128i gaps_from_words4(const uint8_t* p) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_add_epi32(_mm_unpacklo_epi16(v, _mm_setzero_si128()), _mm_set1_epi32(1));
}

// Running sums of four lanes: [g0, g0+g1, g0+g1+g2, g0+g1+g2+g3].
inline __m128i prefix_sum4(__m128i g) {
  g = _mm_add_epi32(g, _mm_slli_si128(g, 4));
  return _mm_add_epi32(g, _mm_slli_si128(g, 8));
}

inline __m128i broadcast3(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3)); }

// Four u32 lanes stored as four u64 little-endian elements.
inline void store_indices4(uint8_t* p, __m128i v) {
  const __m128i z = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi32(v, z));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi32(v, z));
}

}  // namespace vorda::idd::sse2

#endif  // VORDA_IDD_SSE2

#endif
