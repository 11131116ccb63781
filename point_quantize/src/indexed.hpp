// Shared rules of the indexed forms: the points array with its 64-bit length
// and the mode.
#pragma once

#include <cstdint>

#include "raw_point.hpp"
#include "spans.hpp"

namespace vorda::split {

// The largest count for which 29·count fits a signed 64-bit integer.
inline constexpr uint64_t kMaxPointCount = 318047311615681924ull;
static_assert(kMaxPointCount * kRawPointSize <= uint64_t{INT64_MAX});
static_assert((kMaxPointCount + 1) * kRawPointSize > uint64_t{INT64_MAX});

enum Mode : uint32_t { mode_listed = 0, mode_sequential = 1 };

// point_count within its limit, the byte length exactly 29 · point_count, and
// a valid span. An array of any other length is an argument error.
inline bool points_ok(const void* points, uint64_t points_bytes, uint64_t point_count, Span& out) {
  if (point_count > kMaxPointCount) return false;
  if (points_bytes != point_count * kRawPointSize) return false;
  return span64(points, points_bytes, out);
}

// Every one of the first `count` indices lies below point_count.
inline bool indices_in_range(const unsigned char* indices, uint32_t count, uint64_t point_count) {
  for (uint32_t i = 0; i < count; ++i)
    if (load_le64(indices + kIndexSize * i) >= point_count) return false;
  return true;
}

// True when count is 0, or when every id lies in [base, base + point_count)
// and exceeds the one before it. base + point_count never wraps: the callers
// bound it by kMaxPointCount first.
inline bool global_ids_ok(const unsigned char* ids, uint32_t count, uint64_t base, uint64_t point_count) {
  uint64_t prev = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t id = load_le64(ids + kIndexSize * i);
    if (id < base || id - base >= point_count) return false;
    if (i > 0 && id <= prev) return false;
    prev = id;
  }
  return true;
}

}  // namespace vorda::split
