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

namespace vorda::index32 {

// The one place the host's byte order is looked at.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "a mixed-endian host needs its own conversions");
inline constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

#if defined(_MSC_VER) && !defined(__clang__)
inline uint32_t byte_swap(uint32_t v) noexcept { return _byteswap_ulong(v); }
inline uint64_t byte_swap(uint64_t v) noexcept { return _byteswap_uint64(v); }
#else
inline uint32_t byte_swap(uint32_t v) noexcept { return __builtin_bswap32(v); }
inline uint64_t byte_swap(uint64_t v) noexcept { return __builtin_bswap64(v); }
#endif

// Unsigned words in little-endian order.
template <class Word>
Word load_le(const uint8_t* p) noexcept {
  Word v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (!kLittleEndianHost) v = byte_swap(v);
  return v;
}
template <class Word>
void store_le(uint8_t* p, Word v) noexcept {
  if constexpr (!kLittleEndianHost) v = byte_swap(v);
  std::memcpy(p, &v, sizeof v);
}

inline uint32_t load_le32(const uint8_t* p) noexcept { return load_le<uint32_t>(p); }
inline void store_le32(uint8_t* p, uint32_t v) noexcept { store_le(p, v); }
inline uint64_t load_le64(const uint8_t* p) noexcept { return load_le<uint64_t>(p); }
inline void store_le64(uint8_t* p, uint64_t v) noexcept { store_le(p, v); }

}  // namespace vorda::index32
