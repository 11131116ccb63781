// pack_groups: eight 40-byte records are five 64-byte registers, record j
// at words 5j .. 5j + 4 (x, y, z, intensity, tail). The tests are those of
// the SSE2 pair path lane for lane; the eight point tails are computed in
// one register and put back in place of the record tails, and the 29-byte
// points are then byte permutes of pairs of registers.
//
// A group of plain points is stored as four whole 64-byte registers, the
// last one ending at the group's end: an unaligned store under a byte mask
// costs several plain ones, and the stores bound the loop.
#include "groups.hpp"

#if VORDA_E57_SSE2 && VORDA_E57_X86
// GCC 12's AVX-512 intrinsics fill the lanes they leave alone from a
// variable initialised with itself, which -Wmaybe-uninitialized reports at
// every use (-Wuninitialized where it can tell); nothing here reads such a
// lane.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstring>
#include <limits>

namespace vorda::e57::avx512 {
namespace {

constexpr std::size_t kGroupIn = kGroup * in::kSize;    // 320
constexpr std::size_t kPairOut = 2 * out::kSize;        // 58
constexpr std::size_t kGroupOut = kGroup * out::kSize;  // 232
// Prefetched ahead, as the pair path does, about 1 KiB.
constexpr std::size_t kAhead = 160 * in::kSize;

// Where the tails sit: tail j is word 5j + 4, in register (5j + 4) / 8 at
// lane (5j + 4) % 8. Gathering them takes three two-register permutes,
// (0, 1), (2, 3) and then 4 with the first two's results; putting the point
// tails back takes one per register, its own lanes or the point tail's.
constexpr long long kTails01[8] = {4, 9, 14, 0, 0, 0, 0, 0};     // j0..j2 from registers 0, 1
constexpr long long kTails23[8] = {3, 8, 13, 0, 0, 0, 0, 0};     // j3..j5 from registers 2, 3
constexpr long long kTailsAll[8] = {0, 1, 2, 8, 9, 10, 0, 0};    // j0..j5
constexpr long long kTailsLast[8] = {0, 1, 2, 3, 4, 5, 10, 15};  // and j6, j7 from register 4
// Register k with lane l replaced by point tail j (index 8 + j) where
// word 8k + l is tail j.
constexpr long long kPutBack[5][8] = {{0, 1, 2, 3, 8, 5, 6, 7},
                                      {0, 9, 2, 3, 4, 5, 10, 7},
                                      {0, 1, 2, 11, 4, 5, 6, 7},
                                      {12, 1, 2, 3, 4, 13, 6, 7},
                                      {0, 1, 14, 3, 4, 5, 6, 15}};

struct ByteTable {
  alignas(64) unsigned char at[64] = {};
};

// Output bytes start .. start + 63 of the group from registers k and k + 1
// of the group with its tails replaced: byte f of a point is record byte f
// for the coordinates and record byte 32 + (f - 24) for the point tail.
// Bytes past the group stay 0 here.
constexpr ByteTable point_table(std::size_t k, std::size_t start) {
  ByteTable t;
  for (std::size_t o = 0; o < 64; ++o) {
    const std::size_t at = start + o;
    if (at >= kGroupOut) break;
    const std::size_t j = at / out::kSize, f = at % out::kSize;
    const std::size_t from = in::kSize * j + (f < out::kRed ? f : in::kTail + (f - out::kRed));
    t.at[o] = static_cast<unsigned char>(from - 64 * k);
  }
  return t;
}

// Pair k (points 2k, 2k + 1 and the start of 2k + 2) at 58k, and the last
// 64 bytes of the group (the end of point 5, points 6 and 7) from
// registers 3 and 4: stored last, they end the group exactly without a
// mask and rewrite the same bytes of point 5.
constexpr std::size_t kLastStart = kGroupOut - 64;  // 168
constexpr ByteTable kPoints[5] = {point_table(0, 0), point_table(1, kPairOut), point_table(2, 2 * kPairOut),
                                  point_table(3, 3 * kPairOut), point_table(3, kLastStart)};
// Its first byte is a coordinate byte of point 5 that register 3 holds.
static_assert(kLastStart % out::kSize < out::kRed &&
              in::kSize * (kLastStart / out::kSize) + kLastStart % out::kSize >= 64 * 3);

// Of a pair register's 58 bytes, those of the points kept (bit 0 the first
// point, bit 1 the second), how many they are, and the store of that many.
constexpr std::uint64_t kPointBytes = (std::uint64_t{1} << out::kSize) - 1;
constexpr __mmask64 kKeptBytes[4] = {0, kPointBytes, kPointBytes << out::kSize,
                                     kPointBytes << out::kSize | kPointBytes};
constexpr std::size_t kKeptSize[4] = {0, out::kSize, out::kSize, kPairOut};
constexpr __mmask64 kKeptStore[4] = {0, kPointBytes, kPointBytes, kKeptBytes[3]};

// Bytes 0..31 (x, y, z, intensity) of records a and b.
VORDA_E57_AVX512 inline __m512d load_two(const std::uint8_t* a, const std::uint8_t* b) {
  __m256d lo, hi;
  std::memcpy(&lo, a, sizeof lo);
  std::memcpy(&hi, b, sizeof hi);
  return _mm512_insertf64x4(_mm512_castpd256_pd512(lo), hi, 1);
}

// The lanes of register k of the loads that belong to the records in
// `records` (bit j for record j): lanes 0..3 for record k, 4..7 for k + 4.
VORDA_E57_AVX512 inline __mmask8 lanes_of(__mmask8 records, int k) {
  return static_cast<__mmask8>(((records >> k) & 1u) * 0x0Fu | ((records >> (k + 4)) & 1u) * 0xF0u);
}

// The other way: the records of register k with any lane set in `lanes`.
inline __mmask8 records_of(__mmask8 lanes, int k) {
  return static_cast<__mmask8>(((lanes & 0x0Fu) != 0) << k | ((lanes & 0xF0u) != 0) << (k + 4));
}

VORDA_E57_AVX512 inline __mmask8 not_finite(__m512d c) {
  const __m512i exponent = _mm512_set1_epi64(0x7FF0'0000'0000'0000);
  return _mm512_cmpeq_epi64_mask(_mm512_and_si512(_mm512_castpd_si512(c), exponent), exponent);
}

}  // namespace

VORDA_E57_AVX512 Groups pack_groups(const std::uint8_t* r, std::uint32_t groups, std::uint8_t* p, Box& box,
                                    const sse2::PairRule& rule) {
  const __m512i want = _mm512_set1_epi64(static_cast<long long>(rule.want));
  const __m512i care = _mm512_set1_epi64(static_cast<long long>(rule.care));
  const __m512i broken = _mm512_set1_epi64(static_cast<long long>(kFlagHighBitsAndReserved));
  const __m512i point_invalid = _mm512_set1_epi64(static_cast<long long>(1) << in::tail_shift(in::kPointInvalid));
  const __m512i colour_bit = _mm512_set1_epi64(static_cast<long long>(1) << in::tail_shift(in::kColourInvalid));
  const __m512i rgb_bytes = _mm512_set1_epi64(0xFF'FF'FF);
  const __m512i grey = _mm512_set1_epi64(static_cast<long long>(kInvalidColour) * 0x01'01'01);
  const __m512i low_byte = _mm512_set1_epi64(0xFF);
  const __m512i tails01 = _mm512_loadu_si512(kTails01), tails23 = _mm512_loadu_si512(kTails23);
  const __m512i tails_all = _mm512_loadu_si512(kTailsAll), tails_last = _mm512_loadu_si512(kTailsLast);
  __m512i put_back[5];
  for (int k = 0; k < 5; ++k) put_back[k] = _mm512_loadu_si512(kPutBack[k]);
  // Intensity of record j: lane 3 (records 0..3) or 7 (records 4..7) of
  // the register of loads that holds it.
  const __m512i intensity_01 = _mm512_set_epi64(15, 7, 11, 3, 15, 7, 11, 3);  // I0, I1, I4, I5 (twice)
  const __m512i intensity_all = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
  const __m512i t0 = _mm512_load_si512(kPoints[0].at), t1 = _mm512_load_si512(kPoints[1].at);
  const __m512i t2 = _mm512_load_si512(kPoints[2].at), t3 = _mm512_load_si512(kPoints[3].at);
  const __m512i t_last = _mm512_load_si512(kPoints[4].at);
  const __m512d inf = _mm512_set1_pd(std::numeric_limits<double>::infinity());
  const __m512d minus_inf = _mm512_set1_pd(-std::numeric_limits<double>::infinity());
  // The box lane by lane: records 0..3 of every group in the low half,
  // 4..7 in the high one.
  __m512d lo = inf, hi = minus_inf;
  std::uint8_t* const first_point = p;

  Groups done;
  for (std::uint32_t g = 0; g < groups; ++g, r += kGroupIn) {
    for (std::size_t line = 0; line < kGroupIn; line += 64) prefetch(r + kAhead + line);
    __m512i w[5];
    for (int k = 0; k < 5; ++k) w[k] = _mm512_loadu_si512(r + 64 * k);
    // x, y, z, intensity of records k (low half) and k + 4 (high half).
    __m512d c[4];
    for (int k = 0; k < 4; ++k) c[k] = load_two(r + k * in::kSize, r + (k + 4) * in::kSize);

    // The eight tails, tail j in lane j; the group is plain when every tail
    // passes the rule and every double is finite, with a whole intensity
    // from 0 to 255 (exactly when the low byte of its truncation converts
    // back to it, as in the pair path: a value beyond the 64-bit range
    // truncates to INT64_MIN, whose low byte is 0; -0.0 to 0, which compares
    // equal; NaN never equal).
    const __m512i tails_0_5 = _mm512_permutex2var_epi64(_mm512_permutex2var_epi64(w[0], tails01, w[1]), tails_all,
                                                        _mm512_permutex2var_epi64(w[2], tails23, w[3]));
    const __m512i tails = _mm512_permutex2var_epi64(tails_0_5, tails_last, w[4]);
    const __mmask8 not_plain = _mm512_test_epi64_mask(_mm512_xor_si512(tails, want), care);
    const __mmask8 lanes_bad = not_finite(c[0]) | not_finite(c[1]) | not_finite(c[2]) | not_finite(c[3]);
    const __m512d i0145 = _mm512_permutex2var_pd(c[0], intensity_01, c[1]);
    const __m512d i2367 = _mm512_permutex2var_pd(c[2], intensity_01, c[3]);
    const __m512d intensity = _mm512_permutex2var_pd(i0145, intensity_all, i2367);
    const __m512i byte = _mm512_and_si512(_mm512_cvttpd_epi64(intensity), low_byte);
    const __mmask8 not_whole = _mm512_cmp_pd_mask(_mm512_cvtepi64_pd(byte), intensity, _CMP_NEQ_UQ);
    __mmask8 skip = 0;
    if ((not_plain | lanes_bad | not_whole) != 0) {
      // Not all plain: still a group for this kernel when every record
      // that is not plain is skipped, its flags and reserved bytes passing
      // and point_invalid 1 (nothing else of it is tested).
      const __mmask8 flags_bad = _mm512_test_epi64_mask(tails, broken);
      skip = _mm512_test_epi64_mask(tails, point_invalid) & ~flags_bad;
      __mmask8 doubles_bad = 0;
      for (int k = 0; k < 4; ++k) doubles_bad |= records_of(not_finite(c[k]), k);
      if (skip == 0 || ((flags_bad | not_plain | doubles_bad | not_whole) & ~skip) != 0) break;
    }

    // The point tails (point_tail of the rules).
    const __mmask8 no_colour = _mm512_test_epi64_mask(tails, colour_bit);
    const __m512i rgb = _mm512_mask_blend_epi64(no_colour, _mm512_and_si512(tails, rgb_bytes), grey);
    const __m512i point_tails = _mm512_or_si512(rgb, _mm512_slli_epi64(byte, 24));
    // In place of the record tails, then pairs of points: register k
    // holds points 2k and 2k + 1 in its first 58 bytes, then the first six
    // bytes of point 2k + 2.
    for (int k = 0; k < 5; ++k) w[k] = _mm512_permutex2var_epi64(w[k], put_back[k], point_tails);
    const __m512i pairs[4] = {_mm512_permutex2var_epi8(w[0], t0, w[1]), _mm512_permutex2var_epi8(w[1], t1, w[2]),
                              _mm512_permutex2var_epi8(w[2], t2, w[3]), _mm512_permutex2var_epi8(w[3], t3, w[4])};
    if (skip == 0) [[likely]] {
      // Each store's last six bytes are rewritten by the next one; the last
      // store ends at the group's end.
      _mm512_storeu_si512(p, pairs[0]);
      _mm512_storeu_si512(p + kPairOut, pairs[1]);
      _mm512_storeu_si512(p + 2 * kPairOut, pairs[2]);
      _mm512_storeu_si512(p + kLastStart, _mm512_permutex2var_epi8(w[3], t_last, w[4]));
      p += kGroupOut;
      done.packed += static_cast<std::int32_t>(kGroup);
    } else {
      // Each register's kept points moved to its front and only those
      // stored: no branch on where the skipped ones are.
      const unsigned kept = ~static_cast<unsigned>(skip);
      for (int k = 0; k < 4; ++k) {
        const unsigned two = kept >> (2 * k) & 3u;
        _mm512_mask_storeu_epi8(p, kKeptStore[two], _mm512_maskz_compress_epi8(kKeptBytes[two], pairs[k]));
        p += kKeptSize[two];
      }
      done.packed += static_cast<std::int32_t>(kGroup) - __builtin_popcount(skip);
      done.skipped += __builtin_popcount(skip);
      // For the box, +infinity in a skipped record's lanes for the minimum;
      // -infinity for the maximum below.
      for (int k = 0; k < 4; ++k) c[k] = _mm512_mask_blend_pd(lanes_of(skip, k), c[k], inf);
    }

    // The box as values (fold_box puts the zeros' signs right).
    lo = _mm512_min_pd(lo, _mm512_min_pd(_mm512_min_pd(c[0], c[1]), _mm512_min_pd(c[2], c[3])));
    if (skip != 0)
      for (int k = 0; k < 4; ++k) c[k] = _mm512_mask_blend_pd(lanes_of(skip, k), c[k], minus_inf);
    hi = _mm512_max_pd(hi, _mm512_max_pd(_mm512_max_pd(c[0], c[1]), _mm512_max_pd(c[2], c[3])));
    done.records += kGroup;
  }
  if (done.records > 0) {
    double group_lo[4], group_hi[4];
    _mm256_storeu_pd(group_lo, _mm256_min_pd(_mm512_castpd512_pd256(lo), _mm512_extractf64x4_pd(lo, 1)));
    _mm256_storeu_pd(group_hi, _mm256_max_pd(_mm512_castpd512_pd256(hi), _mm512_extractf64x4_pd(hi, 1)));
    fold_box(box, group_lo, group_hi, first_point, done.packed);
  }
  return done;
}

}  // namespace vorda::e57::avx512

#endif
