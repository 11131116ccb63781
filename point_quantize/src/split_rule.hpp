// Which half a non-sample point joins, one point or a group at a time;
// shared by every split form.
#pragma once

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace vorda::split {

// Lower when v < s, or when v equals s (so -0.0 == +0.0) and the lower half
// holds no more points than the upper one; upper otherwise, which takes every
// NaN on either side. The counts are those of the whole run before this
// point; `lower_holds_more` answers whether the lower half holds more, and
// it is asked only on a tie.
//
// Only a tie reads the counts. Keeping it on a rarely taken branch leaves the
// ordinary decision free of the running counts, so consecutive points do not
// wait on one another; the caller then uses the decision as an index, not as
// a branch, since whether scan data falls below or above is close to random.
template <class LowerHoldsMore>
inline bool goes_upper(double v, double s, LowerHoldsMore lower_holds_more) {
  if (v == s) [[unlikely]]
    return lower_holds_more();
  return !(v < s);
}

// The sides of a group of positions, for finding stretches that all go one
// way: bit j of `upper` set when position j goes upper by its value (v > s
// or NaN; a tie counts too), and `tie` set when any v == s, since a tie's
// side depends on the running counts.
struct Sides {
  uint32_t upper;
  bool tie;
};

// v[j] is the coordinate of position j, for N (even) positions.
template <uint32_t N>
inline Sides sides_of(const double* v, double s) {
#if defined(__SSE2__) || defined(_M_X64)
  // Two positions per compare; "not v < s" is upper for v > s and for NaN.
  const __m128d split = _mm_set1_pd(s);
  uint32_t upper = 0;
  __m128d equal = _mm_setzero_pd();
  for (uint32_t j = 0; j < N; j += 2) {
    const __m128d pair = _mm_set_pd(v[j + 1], v[j]);
    upper |= static_cast<uint32_t>(_mm_movemask_pd(_mm_cmpnlt_pd(pair, split))) << j;
    equal = _mm_or_pd(equal, _mm_cmpeq_pd(pair, split));
  }
  return {upper, _mm_movemask_pd(equal) != 0};
#else
  uint32_t upper = 0;
  bool tie = false;
  for (uint32_t j = 0; j < N; ++j) {
    upper |= static_cast<uint32_t>(!(v[j] < s)) << j;
    tie |= v[j] == s;
  }
  return {upper, tie};
#endif
}

}  // namespace vorda::split
