// Which half a non-sample point joins; shared by every split form.
#pragma once

#include <cstdint>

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

}  // namespace vorda::split
