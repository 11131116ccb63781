// The SSE2 fast path of voep_pack: two records at a time when both are plain
// points, that is, records that the rules of rules.hpp pack, with one branch
// for the pair and no branch in the statistics. Anything else (a skipped
// point, an invalid intensity, a record to reject) is left to the rules, one
// record at a time, so the outcome is theirs by construction.
#pragma once

#include "rules.hpp"

#if VORDA_E57_SSE2

namespace vorda::e57::sse2 {

// Which tails make a plain record under a given mask: the tail bits in
// `care` equal those in `want`. A plain record has point_invalid 0,
// intensity_invalid 0, zero reserved bytes, and a colour flag of 0 or 1 that
// the mask accepts together with a valid intensity.
struct PairRule {
  std::uint64_t care = 0, want = 0;
  bool enabled = false;

  static PairRule for_mask(std::uint32_t accept_mask) {
    constexpr std::uint64_t flags_and_reserved = 0xFFFF'FFFF'FF00'0000u;  // bytes 35..39
    constexpr std::uint64_t colour_bit = std::uint64_t{1} << in::tail_shift(in::kColourInvalid);
    const bool valid = (accept_mask & 1u) != 0;      // colour valid, intensity valid
    const bool no_colour = (accept_mask & 2u) != 0;  // colour invalid, intensity valid
    PairRule rule;
    rule.enabled = valid || no_colour;
    rule.care = valid && no_colour ? flags_and_reserved & ~colour_bit : flags_and_reserved;
    rule.want = valid ? 0 : colour_bit;
    return rule;
  }
};

inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Packs records r (40 bytes) and r + 40 into p (58 bytes) and widens the box,
// or returns false having written and changed nothing.
inline bool pack_pair(const std::uint8_t* r, std::uint8_t* p, Box& box, const PairRule& rule) {
  const __m128i xy0 = load16(r + in::kX), zi0 = load16(r + in::kZ);
  const __m128i xy1 = load16(r + in::kSize + in::kX), zi1 = load16(r + in::kSize + in::kZ);
  const std::uint64_t t0 = load_le64(r + in::kTail), t1 = load_le64(r + in::kSize + in::kTail);

  // Not finite: the exponent, in the high word of each double, all ones.
  // The high words of x, y, z, intensity are gathered into one vector.
  constexpr int high_words = _MM_SHUFFLE(3, 1, 3, 1);
  const __m128i e = _mm_set1_epi32(0x7FF0'0000);
  const __m128i h0 = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(xy0), _mm_castsi128_ps(zi0), high_words));
  const __m128i h1 = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(xy1), _mm_castsi128_ps(zi1), high_words));
  const __m128i not_finite =
      _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(h0, e), e), _mm_cmpeq_epi32(_mm_and_si128(h1, e), e));
  // The two intensities whole numbers from 0 to 255: exactly when the low
  // byte of their truncation converts back to them. A value beyond the
  // 32-bit range truncates to INT_MIN, whose low byte is 0; -0.0 truncates
  // to 0 and compares equal, as in the rules; NaN compares unequal.
  const __m128d intensity = _mm_unpackhi_pd(_mm_castsi128_pd(zi0), _mm_castsi128_pd(zi1));
  const __m128i low_byte = _mm_and_si128(_mm_cvttpd_epi32(intensity), _mm_set1_epi32(0xFF));
  const __m128i not_whole = _mm_castpd_si128(_mm_cmpneq_pd(_mm_cvtepi32_pd(low_byte), intensity));
  const int bad = _mm_movemask_epi8(_mm_or_si128(not_finite, not_whole));
  if ((bad | (((t0 ^ rule.want) | (t1 ^ rule.want)) & rule.care)) != 0) return false;

  const std::uint64_t o0 = point_tail(t0, static_cast<unsigned>(_mm_cvtsi128_si32(low_byte)));
  const std::uint64_t o1 = point_tail(t1, static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(low_byte, 4))));

  // Four 16-byte stores for the 58 bytes, none past them. The first point's
  // z and tail go out as one vector whose last three bytes land on the
  // second point's first bytes, which its first store then rewrites. The
  // second point's bytes 13..28 are the top three bytes of y, z and its
  // five tail bytes.
  constexpr int last16 = static_cast<int>(out::kSize) - 16;  // 13: where the last 16 bytes start
  std::uint8_t* q = p + out::kSize;
  store16(p + out::kX, xy0);
  store16(p + out::kZ, _mm_unpacklo_epi64(zi0, _mm_cvtsi64_si128(static_cast<long long>(o0))));
  store16(q + out::kX, xy1);
  const __m128i z_tail1 = _mm_unpacklo_epi64(zi1, _mm_cvtsi64_si128(static_cast<long long>(o1)));
  store16(q + last16, _mm_or_si128(_mm_srli_si128(xy1, last16), _mm_slli_si128(z_tail1, out::kZ - last16)));

  // The pair's own minimum first, then the running one: minpd keeps its
  // second operand on a tie, so the later of equal values still wins.
  const __m128d a = _mm_castsi128_pd(xy0), b = _mm_castsi128_pd(xy1);
  const __m128d za = _mm_castsi128_pd(zi0), zb = _mm_castsi128_pd(zi1);
  box.min_xy = _mm_min_pd(box.min_xy, _mm_min_pd(a, b));
  box.max_xy = _mm_max_pd(box.max_xy, _mm_max_pd(a, b));
  box.min_z = _mm_min_sd(box.min_z, _mm_min_sd(za, zb));
  box.max_z = _mm_max_sd(box.max_z, _mm_max_sd(za, zb));
  return true;
}

}  // namespace vorda::e57::sse2

#endif
