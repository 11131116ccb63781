// The AVX2 group kernel: four records at a time, each record's x, y, z and
// intensity one 256-bit register. The tests are those of the SSE2 pair path
// lane for lane; each point is then its record's first 24 bytes and its
// point tail, one 32-byte store whose last three bytes the next point's
// store rewrites (the last point of a group is stored without them).
#include "groups.hpp"

#if VORDA_E57_SSE2 && VORDA_E57_X86
#include <immintrin.h>

#include <cstring>
#include <limits>

namespace vorda::e57::avx2 {
namespace {

constexpr std::size_t kGroupIn = kGroup * in::kSize;  // 160
// Prefetched ahead, as the AVX-512 kernel does.
constexpr std::size_t kAhead = 160 * in::kSize;

VORDA_E57_AVX2 inline __m256d load_4d(const std::uint8_t* p) {
  __m256d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Lanes whose exponent is all ones (infinite or not a number).
VORDA_E57_AVX2 inline __m256i not_finite(__m256d c) {
  const __m256i exponent = _mm256_set1_epi64x(0x7FF0'0000'0000'0000);
  return _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_castpd_si256(c), exponent), exponent);
}

}  // namespace

VORDA_E57_AVX2 Groups pack_groups(const std::uint8_t* r, std::uint32_t groups, std::uint8_t* p, Box& box,
                                  const sse2::PairRule& rule) {
  const __m256i want = _mm256_set1_epi64x(static_cast<long long>(rule.want));
  const __m256i care = _mm256_set1_epi64x(static_cast<long long>(rule.care));
  const __m256i colour_bit = _mm256_set1_epi64x(static_cast<long long>(1) << in::tail_shift(in::kColourInvalid));
  const __m256i rgb_bytes = _mm256_set1_epi64x(0xFF'FF'FF);
  const __m256i grey = _mm256_set1_epi64x(static_cast<long long>(kInvalidColour) * 0x01'01'01);
  const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  __m256d lo = inf, hi = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
  Groups done;
  for (std::uint32_t g = 0; g < groups; ++g, r += kGroupIn) {
    prefetch(r + kAhead);
    prefetch(r + kAhead + 64);
    prefetch(r + kAhead + 128);
    // Record j's x, y, z, intensity in c[j]; its y, z, intensity, tail in d[j].
    __m256d c[kGroup], d[kGroup];
    for (std::uint32_t j = 0; j < kGroup; ++j) {
      c[j] = load_4d(r + in::kSize * j);
      d[j] = load_4d(r + in::kSize * j + in::kY);
    }
    // The intensities and the tails, record j in lane j.
    const __m256d it01 = _mm256_unpackhi_pd(d[0], d[1]), it23 = _mm256_unpackhi_pd(d[2], d[3]);  // z z | t t
    const __m256d ii01 = _mm256_unpacklo_pd(d[0], d[1]), ii23 = _mm256_unpacklo_pd(d[2], d[3]);  // y y | i i
    const __m256i tails = _mm256_castpd_si256(_mm256_permute2f128_pd(it01, it23, 0x31));
    const __m256d intensity = _mm256_permute2f128_pd(ii01, ii23, 0x31);

    // Plain: each tail as the rule wants, x, y, z and intensity finite, the
    // intensity a whole number from 0 to 255 (exactly when the low byte of
    // its truncation converts back to it: a value beyond the 32-bit range
    // truncates to INT_MIN, whose low byte is 0; -0.0 to 0, which compares
    // equal; NaN never equal).
    const __m256i tails_bad = _mm256_and_si256(_mm256_xor_si256(tails, want), care);
    const __m256i lanes_bad = _mm256_or_si256(_mm256_or_si256(not_finite(c[0]), not_finite(c[1])),
                                              _mm256_or_si256(not_finite(c[2]), not_finite(c[3])));
    const __m128i byte = _mm_and_si128(_mm256_cvttpd_epi32(intensity), _mm_set1_epi32(0xFF));
    const __m256i not_whole = _mm256_castpd_si256(_mm256_cmp_pd(_mm256_cvtepi32_pd(byte), intensity, _CMP_NEQ_UQ));
    const __m256i bad = _mm256_or_si256(tails_bad, _mm256_or_si256(lanes_bad, not_whole));
    if (!_mm256_testz_si256(bad, bad)) break;

    // The point tails (point_tail of the rules), record j in lane j, each
    // then in place of its record's intensity.
    const __m256i no_colour = _mm256_cmpeq_epi64(_mm256_and_si256(tails, colour_bit), colour_bit);
    const __m256i rgb = _mm256_blendv_epi8(_mm256_and_si256(tails, rgb_bytes), grey, no_colour);
    const __m256d point_tails =
        _mm256_castsi256_pd(_mm256_or_si256(rgb, _mm256_slli_epi64(_mm256_cvtepu32_epi64(byte), 24)));
    const __m256d in_place[kGroup] = {
        _mm256_blend_pd(c[0], _mm256_permute4x64_pd(point_tails, _MM_SHUFFLE(0, 0, 0, 0)), 0x8),
        _mm256_blend_pd(c[1], _mm256_permute4x64_pd(point_tails, _MM_SHUFFLE(1, 1, 1, 1)), 0x8),
        _mm256_blend_pd(c[2], _mm256_permute4x64_pd(point_tails, _MM_SHUFFLE(2, 2, 2, 2)), 0x8),
        _mm256_blend_pd(c[3], _mm256_permute4x64_pd(point_tails, _MM_SHUFFLE(3, 3, 3, 3)), 0x8)};
    for (std::uint32_t j = 0; j + 1 < kGroup; ++j) std::memcpy(p + out::kSize * j, &in_place[j], sizeof in_place[j]);
    // The last point: its 29 bytes and none past them, as two overlapping
    // 16-byte stores (bytes 0..15 and 13..28).
    std::uint8_t* q = p + out::kSize * (kGroup - 1);
    const __m128d head = _mm256_castpd256_pd128(in_place[kGroup - 1]);
    std::uint8_t last[32];
    std::memcpy(last, &in_place[kGroup - 1], sizeof last);
    std::memcpy(q, &head, sizeof head);
    std::memcpy(q + 13, last + 13, 16);
    p += kGroup * out::kSize;

    // The box, the later of equal values winning as in the rules: min/max
    // keep their second operand on a tie, and each step has the earlier
    // records first.
    lo = _mm256_min_pd(lo, _mm256_min_pd(_mm256_min_pd(c[0], c[1]), _mm256_min_pd(c[2], c[3])));
    hi = _mm256_max_pd(hi, _mm256_max_pd(_mm256_max_pd(c[0], c[1]), _mm256_max_pd(c[2], c[3])));
    done.records += kGroup;
    done.packed += static_cast<std::int32_t>(kGroup);
  }
  // The groups came after everything the box has seen.
  if (done.records > 0) {
    box.min_xy = _mm_min_pd(box.min_xy, _mm256_castpd256_pd128(lo));
    box.max_xy = _mm_max_pd(box.max_xy, _mm256_castpd256_pd128(hi));
    box.min_z = _mm_min_sd(box.min_z, _mm256_extractf128_pd(lo, 1));
    box.max_z = _mm_max_sd(box.max_z, _mm256_extractf128_pd(hi, 1));
  }
  return done;
}

}  // namespace vorda::e57::avx2

#endif
