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

inline constexpr int32_t kStatusOk = IDD_STATUS_OK;
inline constexpr int32_t kStatusBadArgument = IDD_STATUS_BAD_ARGUMENT;
inline constexpr int32_t kStatusTooSmall = IDD_STATUS_TOO_SMALL;
inline constexpr int32_t kStatusOverlap = IDD_STATUS_OVERLAP;
inline constexpr int32_t kStatusBadStream = IDD_STATUS_BAD_STREAM;
inline constexpr int32_t kStatusBadIndex = IDD_STATUS_BAD_INDEX;

inline constexpr int32_t kAbiVersion = 1;
inline constexpr uint32_t kMaxCount = 16384;
inline constexpr uint32_t kHeaderBytes = 8;
inline constexpr uint8_t kStreamVersion = 1;
inline constexpr uint32_t kIndexBytes = 8;  // one list element
inline constexpr uint32_t kSlotBytes = 4;   // the uint32 result slot
inline constexpr uint64_t kMaxIndex = 0xFFFFFFFFu;

// Header field offsets.
inline constexpr uint32_t kCountOffset = 0;
inline constexpr uint32_t kVersionOffset = 2;
inline constexpr uint32_t kWidthOffset = 3;
inline constexpr uint32_t kFirstOffset = 4;

// Payload form codes, as stored in the header's width byte. The bit form's
// code is a code, not a size.
inline constexpr uint32_t kWidthRun = 0;
inline constexpr uint32_t kWidthByte = 1;
inline constexpr uint32_t kWidthWord = 2;
inline constexpr uint32_t kWidthAbsolute = 4;
inline constexpr uint32_t kWidthBit = 8;

inline constexpr bool width_known(uint32_t width) {
  return width == kWidthRun || width == kWidthByte || width == kWidthWord || width == kWidthAbsolute ||
         width == kWidthBit;
}

// Payload length P for a known form. count <= 16384 keeps it below 2^16 * 4.
inline constexpr uint32_t payload_bytes(uint32_t count, uint32_t width) {
  const uint32_t n = count - 1;
  switch (width) {
    case kWidthBit:
      return (count + 6) / 8;  // ceil((count - 1) / 8)
    case kWidthByte:
      return n;
    case kWidthWord:
      return 2 * n;
    case kWidthAbsolute:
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
inline bool slot_ok(const void* p) { return p != nullptr && address(p) <= UINT64_MAX - kSlotBytes; }

// [a, a + m) and [b, b + n) overlap when a < b + n and b < a + m. Empty
// ranges are not exempt: one strictly inside the other range overlaps it.
// Both ends are known not to wrap (span_ok, slot_ok came first).
inline bool overlaps(const void* a, uint64_t m, const void* b, uint64_t n) {
  const uint64_t x = address(a), y = address(b);
  return x < y + n && y < x + m;
}

}  // namespace vorda::idd

#endif
