// voep_pack with a given kernel: the export runs it with chosen_kernel();
// the tests and the fuzz target call every kernel through it.
#pragma once

#include <cstdint>

#include "kernel.hpp"
#include "vorda/e57_pack.h"

namespace vorda::e57 {

// Kernel k must be one this processor runs (at most supported_kernel()).
std::int32_t pack_with(Kernel k, const std::uint8_t* records, std::uint32_t record_count, std::uint8_t* points,
                       std::int32_t points_bytes, std::uint32_t accept_mask, std::int32_t capacity,
                       E57PackStats* stats);

}  // namespace vorda::e57
