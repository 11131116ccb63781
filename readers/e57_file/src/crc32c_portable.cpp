// The byte-at-a-time table CRC-32C: slow and obviously right.
#include <array>

#include "crc32c.hpp"

namespace vef {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;  // reflected Castagnoli

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Entry i is the remainder left after shifting byte i out bit by bit; 128 shifts down to 1 in
    // seven steps, and the eighth leaves kPolynomial itself.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t crc32c_portable(const uint8_t* data, size_t size) {
  uint32_t c = 0xFFFFFFFFu;
  // With size 0 the loop never reads data and the result is 0.
  for (size_t i = 0; i < size; ++i) c = kTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t crc32c(const uint8_t* data, size_t size) {
#if defined(__x86_64__) || defined(__i386__)
  // A function-local static is initialised once even when threads race here, so later calls only
  // test the flag.
  static const bool sse42 = crc32c_sse42_available();
  if (sse42) return crc32c_sse42(data, size);
#endif
  return crc32c_portable(data, size);
}

}  // namespace vef
