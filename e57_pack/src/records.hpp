// Byte layouts of the records that cross voep_pack. Their fields are read and
// written with the little-endian helpers of byte_order.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_order.hpp"

namespace vorda::e57 {

// E57Record: 40 bytes, records back to back.
namespace in {
constexpr std::size_t kSize = 40;
constexpr std::size_t kX = 0;  // x, y, z, intensity: doubles
constexpr std::size_t kY = 8;
constexpr std::size_t kZ = 16;
constexpr std::size_t kIntensity = 24;
constexpr std::size_t kRed = 32;
constexpr std::size_t kGreen = 33;
constexpr std::size_t kBlue = 34;
constexpr std::size_t kColourInvalid = 35;
constexpr std::size_t kIntensityInvalid = 36;
constexpr std::size_t kPointInvalid = 37;
constexpr std::size_t kReserved0 = 38;
constexpr std::size_t kReserved1 = 39;
// Bytes 32..39 read as one little-endian word: byte k of the record sits at
// bits 8 * (k - 32).
constexpr std::size_t kTail = kRed;
constexpr unsigned tail_shift(std::size_t offset) { return 8 * static_cast<unsigned>(offset - kTail); }
}  // namespace in

// RawPoint: 29 bytes, no gaps.
namespace out {
constexpr std::size_t kSize = 29;
constexpr std::size_t kX = 0;
constexpr std::size_t kZ = 16;
constexpr std::size_t kRed = 24;
constexpr std::size_t kGreen = 25;
constexpr std::size_t kBlue = 26;
constexpr std::size_t kIntensity = 27;
constexpr std::size_t kExtra = 28;
}  // namespace out

// E57PackStats: 64 bytes.
namespace stats {
constexpr std::size_t kSize = 64;
constexpr std::size_t kMinX = 0;
constexpr std::size_t kMinY = 8;
constexpr std::size_t kMinZ = 16;
constexpr std::size_t kMaxX = 24;
constexpr std::size_t kMaxY = 32;
constexpr std::size_t kMaxZ = 40;
constexpr std::size_t kConsumed = 48;
constexpr std::size_t kPacked = 52;
constexpr std::size_t kSkipped = 56;
constexpr std::size_t kReserved = 60;
}  // namespace stats

constexpr std::uint32_t kAbiVersion = 1;
constexpr std::uint32_t kMaxRecords = 4096;
constexpr std::int32_t kMaxCapacity = 4096;
constexpr std::uint32_t kMaxAcceptMask = 15;
constexpr std::uint8_t kInvalidColour = 200;  // grey stands in for a missing colour
constexpr unsigned kMaxIntensity = 255;

// 29 * 4096 fits easily in 32 bits, so the length test needs no wider type.
static_assert(static_cast<std::int64_t>(out::kSize) * kMaxCapacity < INT32_MAX);

}  // namespace vorda::e57
