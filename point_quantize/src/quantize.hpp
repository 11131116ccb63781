// The quantized point encoder: its record layout, constants, byte helpers and
// the two routines that both encode exports share (argument checks and the
// one-point encoding). Nothing here is shared with the split families; the
// encoder keeps its own copy of the raw record offsets and endian helpers.
#ifndef VORDA_POINT_QUANTIZE_QUANTIZE_HPP
#define VORDA_POINT_QUANTIZE_QUANTIZE_HPP

#include <bit>
#include <cstdint>
#include <cstring>

namespace vorda::quantize {

// ---- Input record ---------------------------------------------------------

inline constexpr int32_t raw_point_size = 29;  // x, y, z doubles + 5 bytes
inline constexpr int32_t raw_trailer_offset = 24;  // red, green, blue, intensity, extra
inline constexpr int32_t trailer_size = 5;

// ---- Output record --------------------------------------------------------
// A record is three big-endian fields of `width` bytes (x, y, z) followed by
// the five trailer bytes, so stride = 3 * width + 5.

inline constexpr int32_t stride_16 = 11;
inline constexpr int32_t stride_24 = 14;
inline constexpr uint32_t largest_16 = 65535;     // 2^16 - 1
inline constexpr uint32_t largest_24 = 16777215;  // 2^24 - 1

constexpr int32_t field_width(int32_t stride) noexcept { return stride == stride_16 ? 2 : 3; }
constexpr uint32_t largest_value(int32_t stride) noexcept {
  return stride == stride_16 ? largest_16 : largest_24;
}

// ---- Arithmetic constants -------------------------------------------------

// The quotient is a division by this double, the reconstruction a
// multiplication by it; neither may be replaced by a multiplication by 10000.
inline constexpr double step = 0.0001;
inline constexpr double round_up_at = 0.5;
inline constexpr double lowest_quotient = -0.5;  // quotients at or below are out of range
// Half a step plus half a single-precision unit of offsets below 2048 is
// about 0.000111; the tolerance sits just above that bound.
inline constexpr double tolerance = 0.000112;
inline constexpr double box_slack = 0.000051;
inline constexpr int32_t count_limit = 32768;  // count must be below it

// ---- Statuses -------------------------------------------------------------

inline constexpr int32_t status_ok = 0;
inline constexpr int32_t status_out_of_range = 1;
inline constexpr int32_t status_inexact = 2;
inline constexpr int32_t status_above_box = 3;
inline constexpr int32_t status_bad_argument = 4;
inline constexpr int32_t status_points_too_small = 5;
inline constexpr int32_t status_out_too_small = 6;

// ---- Byte helpers ---------------------------------------------------------

inline double load_le_double(const unsigned char* p) noexcept {
  uint64_t v = 0;
  for (int b = 7; b >= 0; --b) v = (v << 8) | p[b];
  return std::bit_cast<double>(v);
}

inline void store_be16(unsigned char* p, uint32_t v) noexcept {
  p[0] = static_cast<unsigned char>((v >> 8) & 0xFF);
  p[1] = static_cast<unsigned char>(v & 0xFF);
}

inline void store_be24(unsigned char* p, uint32_t v) noexcept {
  p[0] = static_cast<unsigned char>((v >> 16) & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  p[2] = static_cast<unsigned char>(v & 0xFF);
}

// Field k of a record starts at byte k * width.
inline void store_field(unsigned char* record, int32_t width, int32_t axis, uint32_t n) noexcept {
  if (width == 2)
    store_be16(record + 2 * axis, n);
  else
    store_be24(record + 3 * axis, n);
}

inline void copy_trailer(unsigned char* record, int32_t width, const unsigned char* point) noexcept {
  std::memcpy(record + 3 * width, point + raw_trailer_offset, trailer_size);
}

// ---- Shared routines ------------------------------------------------------

// Argument checks of both encode exports, in their fixed order. Sets the
// failure outputs that are not null to -1 first; otherwise writes nothing.
// Returns status_ok, status_bad_argument, status_points_too_small or
// status_out_too_small.
int32_t shape(const unsigned char* points, int32_t points_bytes, int32_t count, int32_t stride,
              const double* box_min, const double* box_max, const unsigned char* out,
              int32_t out_bytes, const double* max_error, int32_t* failed_index,
              int32_t* failed_axis) noexcept;

// Encodes one raw point into one record of a stride that shape accepted.
// Each axis is tested, counted into *max_error and written before the next
// is looked at. On failure stores the axis in *failed_axis and returns
// status_out_of_range, status_inexact or status_above_box.
int32_t scalar_point(const unsigned char* point, unsigned char* record, int32_t stride,
                     const double* box_min, const double* box_max, double* max_error,
                     int32_t* failed_axis) noexcept;

}  // namespace vorda::quantize

#endif
