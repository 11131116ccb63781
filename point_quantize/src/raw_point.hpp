// RawPoint layout and the byte helpers of the split families.
//
// Records are 29 bytes with no alignment, so every field access goes through
// memcpy; a record is moved whole, never rebuilt field by field, which keeps
// NaN payloads, negative zeros and the five trailing bytes bit-exact.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace vorda::split {

inline constexpr int64_t kRawPointSize = 29;  // x, y, z doubles + 5 bytes
inline constexpr int64_t kIndexSize = 8;      // one u64 index or global id
inline constexpr int64_t kAxisStride = 8;     // axis a is the double at 8·a

inline uint64_t load_le64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline void store_le64(unsigned char* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

inline uint32_t load_le32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline void store_le32(unsigned char* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}

inline double load_f64(const unsigned char* p) { return std::bit_cast<double>(load_le64(p)); }

// The one way a record leaves its array: a 29-byte move.
inline void copy_record(unsigned char* dst, const unsigned char* src) {
  std::memcpy(dst, src, kRawPointSize);
}

}  // namespace vorda::split
