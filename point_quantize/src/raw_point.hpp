// RawPoint layout of the split families.
//
// Records are 29 bytes with no alignment, so every field access goes through
// memcpy; a record is moved whole, never rebuilt field by field, which keeps
// NaN payloads, negative zeros and the five trailing bytes bit-exact.
#pragma once

#include <cstdint>
#include <cstring>

#include "byte_order.hpp"

namespace vorda::split {

using namespace vorda::point_quantize;  // the byte-order helpers

inline constexpr int64_t kRawPointSize = 29;  // x, y, z doubles + 5 bytes
inline constexpr int64_t kIndexSize = 8;      // one u64 index or global id
inline constexpr int64_t kAxisStride = 8;     // axis a is the double at 8·a

// The one way a record leaves its array: a 29-byte move.
inline void copy_record(unsigned char* dst, const unsigned char* src) { std::memcpy(dst, src, kRawPointSize); }

}  // namespace vorda::split
