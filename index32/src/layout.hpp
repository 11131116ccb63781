// Sizes of the two index forms and the little-endian load/store helpers that
// every access to the caller's buffer goes through. The buffer has no
// alignment guarantee, so all access is by memcpy.
#pragma once

#include <cstdint>
#include <cstring>

#include "vorda/index32.h"

namespace vorda::index32 {

static_assert(sizeof(void *) == 8, "the span checks assume 64-bit addresses");

inline constexpr uint64_t expanded_bytes = 8;
inline constexpr uint64_t compact_bytes = 4;

// Largest count accepted: with count <= 2^60 - 1, 8 * count stays below 2^63,
// so the needed length fits the signed 64-bit length it is compared with.
inline constexpr uint64_t max_count = (uint64_t{1} << 60) - 1;

// An expanded index fits the compact form when its upper half is zero.
inline constexpr uint64_t upper_half = 0xFFFFFFFF00000000u;

enum Status : int32_t {
    ok = ID32_STATUS_OK,
    null_indices = ID32_STATUS_NULL_INDICES,
    bad_length = ID32_STATUS_BAD_LENGTH,
    too_wide = ID32_STATUS_TOO_WIDE,
};

// The machine is little-endian (x86-64, aarch64), so a plain memcpy is the
// little-endian load or store.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian target expected");

inline uint64_t load_le64(const uint8_t *p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t load_le32(const uint8_t *p) noexcept {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_le64(uint8_t *p, uint64_t v) noexcept { std::memcpy(p, &v, sizeof v); }

inline void store_le32(uint8_t *p, uint32_t v) noexcept { std::memcpy(p, &v, sizeof v); }

}  // namespace vorda::index32
