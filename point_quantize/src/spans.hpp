// Span rules of the split families.
//
// All address arithmetic is done on integers: a fabricated pointer near the
// top of the address space must be judged without ever forming (or
// dereferencing) an out-of-range pointer. An empty span overlaps nothing;
// this differs from other libraries of the system on purpose.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorda::split {

inline constexpr uint64_t kStateBytes = 64;
// A state record must end at or below 2^64 - 1, like every other span.
inline constexpr uint64_t kMaxStateAddress = UINT64_MAX - kStateBytes;  // 2^64 - 65

struct Span {
  uint64_t begin = 0;
  uint64_t end = 0;
};

inline uint64_t address_of(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// A buffer with a signed 32-bit length: non-negative, null only when empty,
// and its end must not carry out of 64 bits.
inline bool span32(const void* p, int32_t bytes, Span& out) {
  if (bytes < 0) return false;
  const uint64_t a = address_of(p);
  const uint64_t n = static_cast<uint64_t>(bytes);
  if (a == 0 && n != 0) return false;
  if (a > UINT64_MAX - n) return false;
  out = {a, a + n};
  return true;
}

// The points array of the indexed forms, whose length is unsigned 64-bit.
inline bool span64(const void* p, uint64_t bytes, Span& out) {
  const uint64_t a = address_of(p);
  if (a == 0 && bytes != 0) return false;
  if (a > UINT64_MAX - bytes) return false;
  out = {a, a + bytes};
  return true;
}

// The 64-byte SplitState record wherever a call receives one.
inline bool state_span(const void* p, Span& out) {
  const uint64_t a = address_of(p);
  if (a == 0 || a > kMaxStateAddress) return false;
  out = {a, a + kStateBytes};
  return true;
}

inline bool spans_overlap(const Span& a, const Span& b) {
  return a.end > a.begin && b.end > b.begin && a.begin < b.end && b.begin < a.end;
}

// True when no two non-empty spans of the list overlap.
inline bool spans_ok(const Span* spans, size_t n) {
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (spans_overlap(spans[i], spans[j])) return false;
  return true;
}

}  // namespace vorda::split
