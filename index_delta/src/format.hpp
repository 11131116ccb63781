// Stream layout, statuses and the argument rules of the index delta codec.
#ifndef VORDA_INDEX_DELTA_FORMAT_HPP
#define VORDA_INDEX_DELTA_FORMAT_HPP

#include <cstdint>
#include <cstring>

#include "byte_order.hpp"
#include "vorda/index_delta.h"

// The four-at-a-time SSE2 kernels where the processor has them (x86-64
// always does); elsewhere, or when VORDA_INDEX_DELTA_PORTABLE asks for it
// (the tests run that build too), every index goes through the
// one-at-a-time code that finishes each pass anyway.
#if !defined(VORDA_INDEX_DELTA_PORTABLE) && (defined(__SSE2__) || defined(_M_X64))
#define VORDA_IDD_SSE2 1
#else
#define VORDA_IDD_SSE2 0
#endif

namespace vorda::idd {

inline constexpr int32_t status_ok = IDD_STATUS_OK;
inline constexpr int32_t status_bad_argument = IDD_STATUS_BAD_ARGUMENT;
inline constexpr int32_t status_too_small = IDD_STATUS_TOO_SMALL;
inline constexpr int32_t status_overlap = IDD_STATUS_OVERLAP;
inline constexpr int32_t status_bad_stream = IDD_STATUS_BAD_STREAM;
inline constexpr int32_t status_bad_index = IDD_STATUS_BAD_INDEX;

inline constexpr int32_t abi_version = 1;
inline constexpr uint32_t max_count = 16384;
inline constexpr uint32_t header_bytes = 8;
inline constexpr uint8_t stream_version = 1;
inline constexpr uint32_t index_bytes = 8;  // one list element
inline constexpr uint32_t slot_bytes = 4;   // the uint32 result slot
inline constexpr uint64_t max_index = 0xFFFFFFFFu;

// Header field offsets.
inline constexpr uint32_t count_offset = 0;
inline constexpr uint32_t version_offset = 2;
inline constexpr uint32_t width_offset = 3;
inline constexpr uint32_t first_offset = 4;

// Payload form codes, as stored in the header's width byte. The bit form's
// code is a code, not a size.
inline constexpr uint32_t width_run = 0;
inline constexpr uint32_t width_byte = 1;
inline constexpr uint32_t width_word = 2;
inline constexpr uint32_t width_absolute = 4;
inline constexpr uint32_t width_bit = 8;

inline constexpr bool width_known(uint32_t width) {
  return width == width_run || width == width_byte || width == width_word || width == width_absolute ||
         width == width_bit;
}

// Payload length P for a known form. count <= 16384 keeps it below 2^16 * 4.
inline constexpr uint32_t payload_bytes(uint32_t count, uint32_t width) {
  const uint32_t n = count - 1;
  switch (width) {
    case width_bit:
      return (count + 6) / 8;  // ceil((count - 1) / 8)
    case width_byte:
      return n;
    case width_word:
      return 2 * n;
    case width_absolute:
      return 4 * n;
    default:
      return 0;
  }
}

// The result slot is a caller's uint32 with no alignment promise.
inline void store_slot(uint32_t* slot, uint32_t v) { std::memcpy(slot, &v, sizeof v); }

// Addresses are compared as integers, never as pointers: the ranges under
// test may belong to different objects or not be memory at all.
inline uint64_t address(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// A span is valid when its length is not negative, its pointer is not null
// unless it is empty, and its end does not pass 2^64 - 1.
inline bool span_ok(const void* p, int64_t bytes) {
  if (bytes < 0) return false;
  if (p == nullptr && bytes != 0) return false;
  return static_cast<uint64_t>(bytes) <= UINT64_MAX - address(p);
}

// A result slot is valid when it is not null and its 4 bytes end at or
// below 2^64 - 1.
inline bool slot_ok(const void* p) { return p != nullptr && address(p) <= UINT64_MAX - slot_bytes; }

// [a, a + m) and [b, b + n) overlap when a < b + n and b < a + m. Empty
// ranges are not exempt: one strictly inside the other range overlaps it.
// Both ends are known not to wrap (span_ok, slot_ok came first).
inline bool overlaps(const void* a, uint64_t m, const void* b, uint64_t n) {
  const uint64_t x = address(a), y = address(b);
  return x < y + n && y < x + m;
}

}  // namespace vorda::idd

#endif
