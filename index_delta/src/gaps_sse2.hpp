// The four-at-a-time SSE2 kernels of the codec. Each handles the indices
// k .. k + 3 together with the index before them; the callers run the one to
// three that remain through the same rules one at a time, carrying the
// running value across.
#ifndef VORDA_INDEX_DELTA_GAPS_SSE2_HPP
#define VORDA_INDEX_DELTA_GAPS_SSE2_HPP

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace vorda::idd::sse2 {

// Four consecutive u64 list elements split into their low and high halves.
struct Group {
  __m128i low;   // [lo(i0), lo(i1), lo(i2), lo(i3)]
  __m128i high;  // [hi(i0), hi(i1), hi(i2), hi(i3)]
};

inline Group load_group(const uint8_t* p) {
  const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
  return {_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
          _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)))};
}

// The value before each lane: [last[3], cur[0], cur[1], cur[2]].
inline __m128i previous(__m128i cur, __m128i last) {
  return _mm_or_si128(_mm_slli_si128(cur, 4), _mm_srli_si128(last, 12));
}

// A vector whose lane 3 holds v, as `last` for the first group.
inline __m128i lane3(uint32_t v) {
  return _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(v)), 12);
}

inline uint32_t lane3_of(__m128i v) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3))));
}

// d = cur - prev - 1 in each 32-bit lane.
inline __m128i gaps_minus_one(__m128i cur, __m128i prev) {
  return _mm_add_epi32(_mm_sub_epi32(cur, prev), _mm_set1_epi32(-1));
}

// All-ones lanes where cur > prev as unsigned 32-bit numbers: SSE2 compares
// only signed lanes, so both sides are moved by 2^31 first.
inline __m128i rises(__m128i cur, __m128i prev) {
  const __m128i bias = _mm_set1_epi32(INT32_MIN);
  return _mm_cmpgt_epi32(_mm_xor_si128(cur, bias), _mm_xor_si128(prev, bias));
}

// True when every lane is zero.
inline bool all_zero(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) == 0xFFFF;
}

inline uint32_t or_lanes(__m128i v) {
  v = _mm_or_si128(v, _mm_srli_si128(v, 8));
  v = _mm_or_si128(v, _mm_srli_si128(v, 4));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// Payload entries of one group. Lanes hold values that fit the form.
inline void store_bytes4(uint8_t* p, __m128i d) {
  const __m128i w = _mm_packs_epi32(d, d);  // <= 0xFF: no saturation
  const int32_t b = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
  std::memcpy(p, &b, 4);
}

inline void store_words4(uint8_t* p, __m128i d) {
  // packs saturates signed; sign-extending the low 16 bits first makes it
  // keep exactly those bits for every value up to 0xFFFF.
  const __m128i s = _mm_srai_epi32(_mm_slli_epi32(d, 16), 16);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(s, s));
}

// Bit j of the result is bit 0 of lane j.
inline uint32_t bits4(__m128i d) {
  return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(d, 31))));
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

inline __m128i broadcast3(__m128i v) {
  return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
}

// Four u32 lanes stored as four u64 little-endian elements.
inline void store_indices4(uint8_t* p, __m128i v) {
  const __m128i z = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi32(v, z));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi32(v, z));
}

}  // namespace vorda::idd::sse2

#endif
