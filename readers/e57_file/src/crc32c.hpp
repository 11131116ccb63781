// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial value and
// final xor 0xFFFFFFFF), the checksum of every E57 page.
//
// The portable table form is the definition; the SSE4.2 form uses the
// processor's crc32 instruction and gives the same value. crc32c() picks the
// SSE4.2 form once, when the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vef {

uint32_t crc32c_portable(const uint8_t* data, size_t size);
// Present on x86 builds only; callers check crc32c_sse42_available() first.
uint32_t crc32c_sse42(const uint8_t* data, size_t size);
bool crc32c_sse42_available();

uint32_t crc32c(const uint8_t* data, size_t size);

}  // namespace vef
