// Helpers shared by the encoder tests: building RawPoint bytes, running one
// export over guarded buffers and capturing everything a call leaves behind.
#ifndef VORDA_POINT_QUANTIZE_TESTS_QUANTIZE_SUPPORT_HPP
#define VORDA_POINT_QUANTIZE_TESTS_QUANTIZE_SUPPORT_HPP

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "vorda/point_quantize.h"

namespace voq_test {

using EncodeFn = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, const double*, const double*, uint8_t*, int32_t,
                             double*, int32_t*, int32_t*);

struct Export {
  const char* name;
  EncodeFn fn;
};
inline void PrintTo(const Export& e, std::ostream* os) { *os << e.name; }

inline const Export scalar_export{"scalar", voq_encode_scalar};
inline const Export sse2_export{"sse2", voq_encode_sse2};

struct Point {
  double xyz[3];
  std::array<uint8_t, 5> trailer{};  // red, green, blue, intensity, extra
};

inline void put_point(uint8_t* dst, const Point& p) {
  for (int k = 0; k < 3; ++k) {
    const uint64_t bits = std::bit_cast<uint64_t>(p.xyz[k]);
    for (int b = 0; b < 8; ++b) dst[8 * k + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  std::memcpy(dst + 24, p.trailer.data(), 5);
}

inline std::vector<uint8_t> raw_points(const std::vector<Point>& pts) {
  std::vector<uint8_t> bytes(29 * pts.size());
  for (size_t i = 0; i < pts.size(); ++i) put_point(bytes.data() + 29 * i, pts[i]);
  return bytes;
}

inline constexpr uint8_t guard_byte = 0xA5;

// What a call leaves behind: its status, the whole output buffer (records and
// the guard bytes after them), max_error as bits, and the failure outputs.
struct Outcome {
  int32_t status = -100;
  std::vector<uint8_t> out;
  uint64_t max_error_bits = 0;
  int32_t failed_index = 0;
  int32_t failed_axis = 0;

  double max_error() const { return std::bit_cast<double>(max_error_bits); }
  bool operator==(const Outcome&) const = default;
};

// Runs `e` with `out_bytes` of output followed by `guard` guard bytes, all
// set to guard_byte beforehand, and failure outputs preset to 7.
inline Outcome run(const Export& e, const uint8_t* points, int32_t points_bytes, int32_t count, int32_t stride,
                   const double* box_min, const double* box_max, double start_error, int32_t out_bytes,
                   int32_t guard = 16) {
  Outcome o;
  o.out.assign(static_cast<size_t>(out_bytes + guard), guard_byte);
  double max_error = start_error;
  o.failed_index = 7;
  o.failed_axis = 7;
  o.status = e.fn(points, points_bytes, count, stride, box_min, box_max, o.out.data(), out_bytes, &max_error,
                  &o.failed_index, &o.failed_axis);
  o.max_error_bits = std::bit_cast<uint64_t>(max_error);
  return o;
}

inline Outcome run(const Export& e, const std::vector<uint8_t>& points, int32_t count, int32_t stride,
                   const double* box_min, const double* box_max, double start_error, int32_t out_bytes,
                   int32_t guard = 16) {
  return run(e, points.data(), static_cast<int32_t>(points.size()), count, stride, box_min, box_max, start_error,
             out_bytes, guard);
}

inline std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace voq_test

#endif
