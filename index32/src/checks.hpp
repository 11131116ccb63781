// The argument checks shared by all four conversion exports, in their fixed
// order. They look only at the pointer value, never at the memory behind it.
#pragma once

#include <cstdint>

#include "layout.hpp"

namespace vorda::index32 {

inline Status check_arguments(const void* indices, int64_t indices_bytes, uint64_t count) noexcept {
  // 1. The length: checked before the pointer, so a null pointer with a
  //    short length reports the length.
  if (indices_bytes < 0 || count > kMaxCount || static_cast<uint64_t>(indices_bytes) < count * kExpandedBytes)
    return bad_length;
  // 2. A null buffer is only acceptable when there is nothing to convert.
  if (indices == nullptr && count != 0) return null_indices;
  // 3. The span must not wrap the address space, even when count is 0.
  //    Done on integers: forming the end pointer itself would be undefined.
  const uint64_t start = reinterpret_cast<uintptr_t>(indices);
  const uint64_t end = start + static_cast<uint64_t>(indices_bytes);
  if (end < start) return bad_length;
  return ok;
}

}  // namespace vorda::index32
