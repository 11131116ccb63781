// Byte layouts of the records that cross voep_pack. Their fields are read and
// written with the little-endian helpers of byte_order.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_order.hpp"

namespace vorda::e57 {

// E57Record: 40 bytes, records back to back.
namespace in {
constexpr std::size_t size = 40;
constexpr std::size_t x = 0;  // x, y, z, intensity: doubles
constexpr std::size_t y = 8;
constexpr std::size_t z = 16;
constexpr std::size_t intensity = 24;
constexpr std::size_t red = 32;
constexpr std::size_t green = 33;
constexpr std::size_t blue = 34;
constexpr std::size_t colour_invalid = 35;
constexpr std::size_t intensity_invalid = 36;
constexpr std::size_t point_invalid = 37;
constexpr std::size_t reserved0 = 38;
constexpr std::size_t reserved1 = 39;
// Bytes 32..39 read as one little-endian word: byte k of the record sits at
// bits 8 * (k - 32).
constexpr std::size_t tail = red;
constexpr unsigned tail_shift(std::size_t offset) { return 8 * static_cast<unsigned>(offset - tail); }
}  // namespace in

// RawPoint: 29 bytes, no gaps.
namespace out {
constexpr std::size_t size = 29;
constexpr std::size_t x = 0;
constexpr std::size_t z = 16;
constexpr std::size_t red = 24;
constexpr std::size_t green = 25;
constexpr std::size_t blue = 26;
constexpr std::size_t intensity = 27;
constexpr std::size_t extra = 28;
}  // namespace out

// E57PackStats: 64 bytes.
namespace stats {
constexpr std::size_t size = 64;
constexpr std::size_t min_x = 0;
constexpr std::size_t min_y = 8;
constexpr std::size_t min_z = 16;
constexpr std::size_t max_x = 24;
constexpr std::size_t max_y = 32;
constexpr std::size_t max_z = 40;
constexpr std::size_t consumed = 48;
constexpr std::size_t packed = 52;
constexpr std::size_t skipped = 56;
constexpr std::size_t reserved = 60;
}  // namespace stats

constexpr std::uint32_t abi_version = 1;
constexpr std::uint32_t max_records = 4096;
constexpr std::int32_t max_capacity = 4096;
constexpr std::uint32_t max_accept_mask = 15;
constexpr std::uint8_t invalid_colour = 200;  // grey stands in for a missing colour
constexpr unsigned max_intensity = 255;

// 29 * 4096 fits easily in 32 bits, so the length test needs no wider type.
static_assert(static_cast<std::int64_t>(out::size) * max_capacity < INT32_MAX);

}  // namespace vorda::e57
