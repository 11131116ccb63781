// pack_groups: eight 40-byte records are five 64-byte registers, record j
// at words 5j .. 5j + 4 (x, y, z, intensity, tail), from which the tails
// and intensities are gathered; the 64 bytes from record 2k hold the
// coordinates of records 2k and 2k + 1. The tests are those of the SSE2
// pair path lane for lane; the eight point tails are computed in one
// register, and two points are one byte permute of a pair's 64 bytes and
// the point tails.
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

#include <limits>

namespace vorda::e57::avx512 {
namespace {

constexpr std::size_t kGroupIn = kGroup * in::kSize;    // 320
constexpr std::size_t kPairOut = 2 * out::kSize;        // 58
constexpr std::size_t kGroupOut = kGroup * out::kSize;  // 232
// Prefetched ahead, as the pair path does, about 1 KiB.
constexpr std::size_t kAhead = 160 * in::kSize;

// Where the tails and intensities sit: record j's at words 5j + 4 and
// 5j + 3, in register (5j + 4) / 8 at lane (5j + 4) % 8. Registers 0, 1
// give tails 0..2 (lanes 0..2) and intensities 0..2 (lanes 4..6) in one
// two-register permute, registers 2, 3 those of records 3..5; then one
// permute of the two results and one with register 4 for each.
constexpr long long kFrom01[8] = {4, 9, 14, 0, 3, 8, 13, 0};
constexpr long long kFrom23[8] = {3, 8, 13, 0, 2, 7, 12, 0};
constexpr long long kTails05[8] = {0, 1, 2, 8, 9, 10, 0, 0};
constexpr long long kIntensities05[8] = {4, 5, 6, 12, 13, 14, 0, 0};
constexpr long long kTailsAll[8] = {0, 1, 2, 3, 4, 5, 10, 15};
constexpr long long kIntensitiesAll[8] = {0, 1, 2, 3, 4, 5, 9, 14};

struct ByteTable {
  alignas(64) unsigned char at[64] = {};
};

// Pair k, points 2k and 2k + 1 (58 bytes), from pair load k (first source:
// x, y, z of record 2k at bytes 0..23, of record 2k + 1 at 40..63) and the
// point tails (second source: record j's at bytes 8j .. 8j + 4). The six
// bytes after them are never kept (index 0 here).
constexpr ByteTable pair_table(std::size_t k) {
  ByteTable t;
  for (std::size_t o = 0; o < kPairOut; ++o) {
    const std::size_t m = o / out::kSize, f = o % out::kSize;
    t.at[o] = static_cast<unsigned char>(f < out::kRed ? in::kSize * m + f : 64 + 8 * (2 * k + m) + (f - out::kRed));
  }
  return t;
}
constexpr ByteTable kPairs[4] = {pair_table(0), pair_table(1), pair_table(2), pair_table(3)};

// The last 64 bytes of the group (the end of point 5, points 6 and 7) from
// pairs 2 and 3: stored last, they end the group exactly without a mask
// and rewrite the same bytes of point 5.
constexpr std::size_t kLastStart = kGroupOut - 64;  // 168
constexpr ByteTable last_table() {
  ByteTable t;
  for (std::size_t o = 0; o < 64; ++o) {
    const std::size_t at = kLastStart + o;
    t.at[o] = static_cast<unsigned char>(at < 3 * kPairOut ? at - 2 * kPairOut : 64 + at - 3 * kPairOut);
  }
  return t;
}
constexpr ByteTable kLast = last_table();

// Of a pair register's 58 bytes, those of the points kept (bit 0 the first
// point, bit 1 the second), how many they are, and the store of that many.
constexpr std::uint64_t kPointBytes = (std::uint64_t{1} << out::kSize) - 1;
constexpr __mmask64 kKeptBytes[4] = {0, kPointBytes, kPointBytes << out::kSize,
                                     kPointBytes << out::kSize | kPointBytes};
constexpr std::size_t kKeptSize[4] = {0, out::kSize, out::kSize, kPairOut};
constexpr __mmask64 kKeptStore[4] = {0, kPointBytes, kPointBytes, kKeptBytes[3]};

// The 64 bytes from record 2k, pair load k, hold x, y, z of record 2k in
// lanes 0..2 and of record 2k + 1 in lanes 5..7; lanes 3 and 4 are record
// 2k's intensity and tail, which the box ignores.

// The coordinate lanes of pair load k that belong to the records in
// `records` (bit j for record j), and the other way, the records with any
// coordinate lane in `lanes`.
inline __mmask8 lanes_of(__mmask8 records, int k) {
  return static_cast<__mmask8>(((records >> 2 * k) & 1u) * 0x07u | ((records >> (2 * k + 1)) & 1u) * 0xE0u);
}
inline __mmask8 records_of(__mmask8 lanes, int k) {
  return static_cast<__mmask8>(((lanes & 0x07u) != 0) << 2 * k | ((lanes & 0xE0u) != 0) << (2 * k + 1));
}

// NaN or infinite, lane by lane, in a pair load. An intensity that is not
// finite is never a whole number, so this test of the coordinates and that
// of the intensity as a byte cover all four doubles of a record. All eight
// lanes are tested: lane 3 fails only where the intensity test does, lane 4
// (a tail read as a double) only with a reserved byte set.
VORDA_E57_AVX512 inline __mmask8 not_finite(__m512d c) {
  constexpr int kNaNOrInfinite = 0x01 | 0x08 | 0x10 | 0x80;  // quiet NaN, +inf, -inf, signalling NaN
  return _mm512_fpclass_pd_mask(c, kNaNOrInfinite);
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
  const __m512i from01 = _mm512_loadu_si512(kFrom01), from23 = _mm512_loadu_si512(kFrom23);
  const __m512i tails05 = _mm512_loadu_si512(kTails05), intensities05 = _mm512_loadu_si512(kIntensities05);
  const __m512i tails_all = _mm512_loadu_si512(kTailsAll), intensities_all = _mm512_loadu_si512(kIntensitiesAll);
  const __m512i t0 = _mm512_load_si512(kPairs[0].at), t1 = _mm512_load_si512(kPairs[1].at);
  const __m512i t2 = _mm512_load_si512(kPairs[2].at), t3 = _mm512_load_si512(kPairs[3].at);
  const __m512i t_last = _mm512_load_si512(kLast.at);
  const __m512d inf = _mm512_set1_pd(std::numeric_limits<double>::infinity());
  const __m512d minus_inf = _mm512_set1_pd(-std::numeric_limits<double>::infinity());
  // The box lane by lane: x, y, z of the even records of every group in
  // lanes 0..2, of the odd ones in lanes 5..7.
  __m512d lo = inf, hi = minus_inf;
  std::uint8_t* const first_point = p;

  Groups done;
  for (std::uint32_t g = 0; g < groups; ++g, r += kGroupIn) {
    for (std::size_t line = 0; line < kGroupIn; line += 64) prefetch(r + kAhead + line);
    __m512i w[5];
    for (int k = 0; k < 5; ++k) w[k] = _mm512_loadu_si512(r + 64 * k);
    __m512d c[4];
    for (int k = 0; k < 4; ++k) c[k] = _mm512_loadu_pd(r + 2 * k * in::kSize);

    // The eight tails, tail j in lane j; the group is plain when every tail
    // passes the rule and every double is finite, with a whole intensity
    // from 0 to 255 (exactly when the low byte of its truncation converts
    // back to it, as in the pair path: a value beyond the 64-bit range
    // truncates to INT64_MIN, whose low byte is 0; -0.0 to 0, which compares
    // equal; NaN never equal).
    const __m512i f01 = _mm512_permutex2var_epi64(w[0], from01, w[1]);
    const __m512i f23 = _mm512_permutex2var_epi64(w[2], from23, w[3]);
    const __m512i tails = _mm512_permutex2var_epi64(_mm512_permutex2var_epi64(f01, tails05, f23), tails_all, w[4]);
    const __m512d intensity = _mm512_castsi512_pd(
        _mm512_permutex2var_epi64(_mm512_permutex2var_epi64(f01, intensities05, f23), intensities_all, w[4]));
    const __mmask8 not_plain = _mm512_test_epi64_mask(_mm512_xor_si512(tails, want), care);
    const __mmask8 lanes_bad =
        _kor_mask8(_kor_mask8(not_finite(c[0]), not_finite(c[1])), _kor_mask8(not_finite(c[2]), not_finite(c[3])));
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
    // Pairs of points: register k holds points 2k and 2k + 1 in its first
    // 58 bytes.
    const __m512i pairs[4] = {_mm512_permutex2var_epi8(_mm512_castpd_si512(c[0]), t0, point_tails),
                              _mm512_permutex2var_epi8(_mm512_castpd_si512(c[1]), t1, point_tails),
                              _mm512_permutex2var_epi8(_mm512_castpd_si512(c[2]), t2, point_tails),
                              _mm512_permutex2var_epi8(_mm512_castpd_si512(c[3]), t3, point_tails)};
    if (skip == 0) [[likely]] {
      // Each store's last six bytes are rewritten by the next one; the last
      // store ends at the group's end.
      _mm512_storeu_si512(p, pairs[0]);
      _mm512_storeu_si512(p + kPairOut, pairs[1]);
      _mm512_storeu_si512(p + 2 * kPairOut, pairs[2]);
      _mm512_storeu_si512(p + kLastStart, _mm512_permutex2var_epi8(pairs[2], t_last, pairs[3]));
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
    const __m512i upper = _mm512_set_epi64(7, 7, 7, 7, 7, 7, 6, 5);
    double group_lo[8], group_hi[8];
    _mm512_storeu_pd(group_lo, _mm512_min_pd(lo, _mm512_permutexvar_pd(upper, lo)));
    _mm512_storeu_pd(group_hi, _mm512_max_pd(hi, _mm512_permutexvar_pd(upper, hi)));
    fold_box(box, group_lo, group_hi, first_point, done.packed);
  }
  return done;
}

}  // namespace vorda::e57::avx512

#endif
