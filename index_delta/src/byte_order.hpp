// Loads and stores of the numbers inside the caller's byte arrays. The
// arrays carry no alignment promise, so every access is one memcpy of the
// whole word, and the stored byte order is converted explicitly: the code
// is right on a host of either byte order, and on a little-endian one the
// conversion compiles to nothing.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(_MSC_VER) && !defined(__clang__)
#include <stdlib.h>
#endif

namespace vorda::idd {

// The one place the host's byte order is looked at.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "a mixed-endian host needs its own conversions");
inline constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

inline uint16_t byte_swap16(uint16_t v) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
  return _byteswap_ushort(v);
#else
  return __builtin_bswap16(v);
#endif
}

inline uint32_t byte_swap32(uint32_t v) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
  return _byteswap_ulong(v);
#else
  return __builtin_bswap32(v);
#endif
}

inline uint64_t byte_swap64(uint64_t v) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
  return _byteswap_uint64(v);
#else
  return __builtin_bswap64(v);
#endif
}

inline uint16_t load_le16(const uint8_t* p) noexcept {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return kLittleEndianHost ? v : byte_swap16(v);
}
inline void store_le16(uint8_t* p, uint16_t v) noexcept {
  if constexpr (!kLittleEndianHost) v = byte_swap16(v);
  std::memcpy(p, &v, sizeof v);
}

inline uint32_t load_le32(const uint8_t* p) noexcept {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return kLittleEndianHost ? v : byte_swap32(v);
}
inline void store_le32(uint8_t* p, uint32_t v) noexcept {
  if constexpr (!kLittleEndianHost) v = byte_swap32(v);
  std::memcpy(p, &v, sizeof v);
}

inline uint64_t load_le64(const uint8_t* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return kLittleEndianHost ? v : byte_swap64(v);
}
inline void store_le64(uint8_t* p, uint64_t v) noexcept {
  if constexpr (!kLittleEndianHost) v = byte_swap64(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace vorda::idd
