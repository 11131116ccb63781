// Status codes of the split families; pinned numbers, never renumbered.
#pragma once

#include <cstdint>

namespace vorda::split {

enum Status : int32_t {
  status_ok = 0,
  status_bad_argument = 1,
  status_too_small = 2,
  status_overlap = 3,
  status_bad_state = 4,
  status_bad_index = 5,
};

inline constexpr uint32_t kAbiVersion = 1;

}  // namespace vorda::split
