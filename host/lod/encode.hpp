// A node's records and index streams.
#pragma once

#include <cstdint>
#include <vector>

#include "lod_build.hpp"

namespace lod {

// The encoder's 16- and 24-bit spans: 65535 and 16777215 steps of 0.0001.
constexpr double kStep = 0.0001;
constexpr double kSpan11 = 65535 * kStep, kSpan14 = 16777215 * kStep;
// How far a node's box reaches above its cell. The encoder refuses a
// reconstruction more than 0.000051 above the box; a reconstruction lies at
// most 0.0000501 (half a step, with the double rounding at coordinates below
// kMaxCoordinate) plus 2^-14 (the single-precision rounding of an offset
// below 2048) above its coordinate, 0.000112 in all, so a box 0.0002 above
// every coordinate leaves 0.000139 to spare.
constexpr double kBoxMargin = 0.0002;
// Beyond this magnitude a double's own spacing eats the encoder's tolerance.
constexpr double kMaxCoordinate = 1e9;

// The box a node with this cell is quantized against, and its stride: 11 when
// the box spans at most 65535 steps on every axis, 14 within 16777215, 0 when
// it is wider (such a node holds no points).
Box quant_box(const Box& cell);
int stride_for(const Box& qbox);

struct Encoded {
  std::vector<uint8_t> records, streams;
};

// Encodes n points (RawPoints, their record numbers increasing) against
// qbox; raises max_error. Throws LibraryError on a refusal.
void encode(const uint8_t* points, const uint32_t* ids, uint64_t n, const Box& qbox, int stride, Encoded& out,
            double& max_error);

}  // namespace lod
