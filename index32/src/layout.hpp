// Sizes of the two index forms, the limits and the statuses. Every access to
// the caller's buffer goes through the helpers of byte_order.hpp.
#pragma once

#include <cstdint>

#include "byte_order.hpp"
#include "vorda/index32.h"

namespace vorda::index32 {

static_assert(sizeof(void*) == 8, "the span checks assume 64-bit addresses");

inline constexpr uint64_t kExpandedBytes = 8;
inline constexpr uint64_t kCompactBytes = 4;

// Largest count accepted: with count <= 2^60 - 1, 8 * count stays below 2^63,
// so the needed length fits the signed 64-bit length it is compared with.
inline constexpr uint64_t kMaxCount = (uint64_t{1} << 60) - 1;

// An expanded index fits the compact form when its upper half is zero.
inline constexpr uint64_t kUpperHalf = 0xFFFFFFFF00000000u;

enum Status : int32_t {
  ok = ID32_STATUS_OK,
  null_indices = ID32_STATUS_NULL_INDICES,
  bad_length = ID32_STATUS_BAD_LENGTH,
  too_wide = ID32_STATUS_TOO_WIDE,
};

}  // namespace vorda::index32
