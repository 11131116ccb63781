// Point records to E57Records, one loop per point-format family.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlf {

constexpr size_t kRecordBytes = 40;  // an E57Record

// Everything the loops need of a file, fixed at open.
struct PointLayout {
  uint32_t format = 0;
  uint32_t record_length = 0;
  double scale[3] = {1, 1, 1};
  double offset[3] = {0, 0, 0};
  unsigned colour_shift = 8;  // 8 for 16-bit values, 0 for 8-bit ones
  unsigned intensity_shift = 8;
};

// Byte offset of red, green, blue in a point record; 0 for a format without.
unsigned colour_offset(uint32_t format);

// Decodes `n` records starting at `in`, record_length bytes apart, into `n`
// E57Records at `out`. The two may overlap when out <= in and in + n *
// record_length <= out + 40 * n with record_length <= 40 (the records read
// into the tail of the output): each record is loaded whole before its
// output is stored, and no output reaches a later record.
void decode(const PointLayout& layout, const uint8_t* in, size_t n, uint8_t* out);

// The largest colour and intensity values of `n` records, widened into
// *colour and *intensity.
void scan_values(const PointLayout& layout, const uint8_t* in, size_t n, uint32_t* colour, uint32_t* intensity);

}  // namespace vlf
