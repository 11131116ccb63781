// The per-record rules of voep_pack in plain C++: the definition of what a
// record becomes. Every record that the SSE2 pair path (pairs_sse2.hpp) does
// not take goes through here, on every processor.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "records.hpp"

// SSE2 where the processor has it (x86-64 always does); the plain C++ rules
// alone elsewhere, or when VORDA_E57_PORTABLE asks for them (the tests run
// that build too, so both give the same results).
#if !defined(VORDA_E57_PORTABLE) && ((defined(__SSE2__) && defined(__x86_64__)) || defined(_M_X64))
#define VORDA_E57_SSE2 1
#include <emmintrin.h>
#else
#define VORDA_E57_SSE2 0
#endif

namespace vorda::e57 {

enum class Verdict { pack, skip, reject };

// Set bits of the tail word that a record may not have: all but bit 0 of
// each flag byte, and every bit of the two reserved bytes.
constexpr std::uint64_t kFlagHighBitsAndReserved = 0xFFFF'FEFE'FE00'0000u;

inline unsigned tail_byte(std::uint64_t tail, std::size_t offset) {
  return static_cast<unsigned>(tail >> in::tail_shift(offset)) & 0xFFu;
}

// Infinite or not a number: the exponent is all ones.
inline bool not_finite(std::uint64_t bits) {
  constexpr std::uint64_t exponent = 0x7FF0'0000'0000'0000u;
  return (bits & exponent) == exponent;
}

// The rules in the order they are applied; the first that fails rejects the
// record. Every rejection ends the call the same way, so tests that are
// adjacent in the list share one branch (the three flags with the reserved
// bytes, the four finiteness tests) with no change of outcome.
inline Verdict vet(const std::uint8_t* r, std::uint32_t accept_mask, unsigned* intensity_byte) {
  const std::uint64_t tail = load_le64(r + in::kTail);
  // Flags above 1 (colour, intensity, point), then a reserved byte not 0.
  if ((tail & kFlagHighBitsAndReserved) != 0) return Verdict::reject;

  // A skipped record is tested for nothing more.
  if (tail_byte(tail, in::kPointInvalid) == 1) return Verdict::skip;

  // x, y, z, intensity finite; the intensity also when intensity_invalid is
  // 1: a NaN there means a broken record, not a missing intensity.
  if (not_finite(load_le64(r + in::kX)) | not_finite(load_le64(r + in::kY)) | not_finite(load_le64(r + in::kZ)) |
      not_finite(load_le64(r + in::kIntensity)))
    return Verdict::reject;

  const unsigned colour_invalid = tail_byte(tail, in::kColourInvalid);
  const unsigned intensity_invalid = tail_byte(tail, in::kIntensityInvalid);
  if ((accept_mask >> (colour_invalid + 2u * intensity_invalid) & 1u) == 0) return Verdict::reject;

  *intensity_byte = 0;
  if (intensity_invalid == 0) {
    // A whole number from 0 to 255. The range comes first so that the
    // conversion is defined; -0.0 passes it and truncates to 0, which
    // compares equal.
    const double v = load_le_double(r + in::kIntensity);
    if (!(v >= 0.0 && v <= static_cast<double>(kMaxIntensity))) return Verdict::reject;
    const auto truncated = static_cast<unsigned>(v);
    if (static_cast<double>(truncated) != v) return Verdict::reject;
    *intensity_byte = truncated;
  }
  return Verdict::pack;
}

// RawPoint bytes 24..28 (red, green, blue, intensity, extra = 0) as the low
// five bytes of a word.
inline std::uint64_t point_tail(std::uint64_t record_tail, unsigned intensity_byte) {
  constexpr std::uint64_t grey = std::uint64_t{kInvalidColour} * 0x01'01'01u;
  constexpr std::uint64_t colour_invalid_bit = std::uint64_t{1} << in::tail_shift(in::kColourInvalid);
  const std::uint64_t rgb = (record_tail & colour_invalid_bit) != 0 ? grey : (record_tail & 0xFF'FF'FFu);
  return rgb | std::uint64_t{intensity_byte} << 24;
}

inline void write_point(std::uint8_t* p, const std::uint8_t* r, unsigned intensity_byte) {
  // Bit for bit: -0.0 stays -0.0, no conversion of the coordinates.
  std::memcpy(p + out::kX, r + in::kX, 3 * sizeof(double));
  std::uint8_t tail[8];
  store_le64(tail, point_tail(load_le64(r + in::kTail), intensity_byte));
  std::memcpy(p + out::kRed, tail, out::kSize - out::kRed);
}

// The box of one call. A minimum takes c when c <= m and a maximum when
// c >= m, so of two equal values (0.0 and -0.0) the later one wins; this is
// exactly SSE2's minpd(m, c) = "m < c ? m : c" and maxpd(m, c) = "m > c ? m
// : c". No NaN reaches here. Both forms keep the same values, the SSE2 one
// in the registers that the pair path works on.
#if VORDA_E57_SSE2
struct Box {
  // x and y in one vector each, z in the low lane of another.
  __m128d min_xy = _mm_set1_pd(std::numeric_limits<double>::infinity());
  __m128d min_z = min_xy;
  __m128d max_xy = _mm_set1_pd(-std::numeric_limits<double>::infinity());
  __m128d max_z = max_xy;

  void widen(const std::uint8_t* r) {
    const __m128d xy = _mm_loadu_pd(reinterpret_cast<const double*>(r + in::kX));
    const __m128d z = _mm_load_sd(reinterpret_cast<const double*>(r + in::kZ));
    min_xy = _mm_min_pd(min_xy, xy);
    max_xy = _mm_max_pd(max_xy, xy);
    min_z = _mm_min_sd(min_z, z);
    max_z = _mm_max_sd(max_z, z);
  }
  void get(double lo[3], double hi[3]) const {
    _mm_storeu_pd(lo, min_xy);
    _mm_storeu_pd(hi, max_xy);
    lo[2] = _mm_cvtsd_f64(min_z);
    hi[2] = _mm_cvtsd_f64(max_z);
  }
};
#else
struct Box {
  double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                  std::numeric_limits<double>::infinity()};
  double hi[3] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity()};

  void widen(const std::uint8_t* r) {
    for (int a = 0; a < 3; ++a) {
      const double c = load_le_double(r + in::kX + 8 * a);
      lo[a] = lo[a] < c ? lo[a] : c;
      hi[a] = hi[a] > c ? hi[a] : c;
    }
  }
  void get(double l[3], double h[3]) const {
    for (int a = 0; a < 3; ++a) {
      l[a] = lo[a];
      h[a] = hi[a];
    }
  }
};
#endif

// Asks for a cache line some way ahead; only a hint.
inline void prefetch(const std::uint8_t* p) {
#if VORDA_E57_SSE2
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
#elif defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace vorda::e57
