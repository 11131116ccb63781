// CRC-32C with the SSE4.2 crc32 instruction, 8 bytes a step, then the tail
// byte by byte: the portable form's structure with the table replaced by the
// instruction. Compiled for SSE4.2 function by function, so the rest of the
// library keeps the baseline instruction set.
#include "crc32c.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cstring>

#include <nmmintrin.h>

namespace vef {

// Aligned to a cache line, so that its short loop never straddles two:
// where the linker happens to place it otherwise changed its speed by a
// sixth from build to build.
__attribute__((target("sse4.2"), aligned(64))) uint32_t crc32c_sse42(const uint8_t* data, size_t size) {
  uint32_t c = 0xFFFFFFFFu;
  size_t i = 0;
#if defined(__x86_64__)
  uint64_t c64 = c;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    c64 = _mm_crc32_u64(c64, word);
  }
  c = static_cast<uint32_t>(c64);
#endif
  for (; i < size; ++i) c = _mm_crc32_u8(c, data[i]);
  return c ^ 0xFFFFFFFFu;
}

bool crc32c_sse42_available() { return __builtin_cpu_supports("sse4.2"); }

}  // namespace vef
#else
namespace vef {
bool crc32c_sse42_available() { return false; }
uint32_t crc32c_sse42(const uint8_t* data, size_t size) { return crc32c_portable(data, size); }
}  // namespace vef
#endif
