// Plain one-at-a-time versions of the codec's internal routines, written
// from the stream rules alone. The fast paths are compared with them.
#ifndef VORDA_INDEX_DELTA_TESTS_REFERENCE_HPP
#define VORDA_INDEX_DELTA_TESTS_REFERENCE_HPP

#include <cstdint>

namespace ref {

// Builds the value from its bytes, lowest first, so neither the list's alignment nor the machine's
// byte order matters.
inline uint64_t element(const uint8_t* list, uint32_t i) {
  uint64_t v = 0;
  for (int b = 0; b < 8; ++b) v |= uint64_t{list[8 * i + b]} << (8 * b);
  return v;
}

inline void put64(uint8_t* out, uint32_t i, uint64_t v) {
  for (int b = 0; b < 8; ++b) out[8 * i + b] = static_cast<uint8_t>(v >> (8 * b));
}

// Reads element 0 at once, so count must be at least 1. Both outputs are set only on success.
inline int32_t inspect(const uint8_t* list, uint32_t count, uint32_t* first, uint32_t* width) {
  if (element(list, 0) > 0xFFFFFFFFu) return 5;
  uint32_t m = 0;
  for (uint32_t k = 1; k < count; ++k) {
    const uint64_t cur = element(list, k), prev = element(list, k - 1);
    if (cur > 0xFFFFFFFFu) return 5;
    if (cur <= prev) return 5;
    // Each gap less one is ORed in; it fits 32 bits as both elements do. The OR passes 1, 0xFF or
    // 0xFFFF exactly when some gap does: gaps 2 and 3 give 1 | 2 = 3, so width 1.
    m |= static_cast<uint32_t>(cur - prev - 1);
  }
  *first = static_cast<uint32_t>(element(list, 0));
  *width = m == 0 ? 0 : m == 1 ? 8 : m <= 0xFF ? 1 : m <= 0xFFFF ? 2 : 4;
  return 0;
}

// Expects a list that inspect accepted and the width it chose. Width 0 writes nothing.
inline void write_payload(const uint8_t* list, uint32_t count, uint32_t width, uint8_t* payload) {
  for (uint32_t k = 1; k < count; ++k) {
    const uint64_t cur = element(list, k);
    const uint64_t d = cur - element(list, k - 1) - 1;
    const uint32_t g = k - 1;
    switch (width) {
      case 1:
        payload[g] = static_cast<uint8_t>(d);
        break;
      case 2:
        payload[2 * g] = static_cast<uint8_t>(d);
        payload[2 * g + 1] = static_cast<uint8_t>(d >> 8);
        break;
      case 4:
        for (int b = 0; b < 4; ++b) payload[4 * g + b] = static_cast<uint8_t>(cur >> (8 * b));
        break;
      case 8:
        // Clearing at each byte's first bit drops old contents and leaves unused high bits zero:
        // nine gaps set bit 0 of the second byte at most.
        if (g % 8 == 0) payload[g / 8] = 0;
        payload[g / 8] = static_cast<uint8_t>(payload[g / 8] | (d << (g % 8)));
        break;
      default:
        break;
    }
  }
}

inline uint64_t sum_gaps(const uint8_t* payload, uint32_t n, uint32_t width) {
  uint64_t total = 0;
  if (width == 8) {
    // Rounds up to whole bytes, so bits past the last gap count too: n = 9 adds up 16 bits.
    for (uint32_t bit = 0; bit < (n + 7) / 8 * 8; ++bit) total += (payload[bit / 8] >> (bit % 8)) & 1;
  } else if (width == 1) {
    for (uint32_t i = 0; i < n; ++i) total += payload[i];
  } else if (width == 2) {
    for (uint32_t i = 0; i < n; ++i) total += payload[2 * i] | payload[2 * i + 1] << 8;
  }
  return total;
}

// Takes the element's position k, from 1 up, and returns the stored entry: the gap less one, or
// for width 4 the index itself.
inline uint32_t entry(const uint8_t* payload, uint32_t width, uint32_t k) {
  const uint32_t g = k - 1;
  switch (width) {
    case 8:
      return (payload[g / 8] >> (g % 8)) & 1;
    case 1:
      return payload[g];
    case 2:
      return payload[2 * g] | payload[2 * g + 1] << 8;
    default:
      return uint32_t{payload[4 * g]} | uint32_t{payload[4 * g + 1]} << 8 | uint32_t{payload[4 * g + 2]} << 16 |
             uint32_t{payload[4 * g + 3]} << 24;
  }
}

inline int32_t verify_absolute(const uint8_t* payload, uint32_t count, uint32_t first) {
  uint32_t prev = first;
  for (uint32_t k = 1; k < count; ++k) {
    const uint32_t cur = entry(payload, 4, k);
    // Equal neighbours fail as well as falling ones, starting with the first entry against the
    // header's index.
    if (cur <= prev) return 5;
    prev = cur;
  }
  return 0;
}

inline int32_t write_decoded(const uint8_t* payload, uint32_t count, uint32_t width, uint32_t first, uint8_t* out) {
  uint64_t prev = first;
  put64(out, 0, prev);
  for (uint32_t k = 1; k < count; ++k) {
    // Stored gaps get their one back: first 100 with byte entries 2 and 6 gives 103 and 110. The
    // 64-bit sum does not wrap at 2^32.
    prev = width == 4 ? entry(payload, width, k) : prev + entry(payload, width, k) + 1;
    put64(out, k, prev);
  }
  return 0;
}

}  // namespace ref

#endif
