// What the XML section says about each scan, in the form the decoder uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages.hpp"
#include "vorda/e57_file.h"

namespace vef {

// The prototype fields the reader gives a meaning; all others are read past.
enum class Role {
  other,
  x,
  y,
  z,
  range,
  azimuth,
  elevation,
  cartesian_invalid,
  spherical_invalid,
  intensity,
  intensity_invalid,
  red,
  green,
  blue,
  colour_invalid,
  count_
};
constexpr int kRoles = static_cast<int>(Role::count_);

// A String field is never given a meaning: it is read past.
enum class Kind { float32, float64, integer, string };

struct Field {
  std::string name;
  Role role = Role::other;
  Kind kind = Kind::float64;
  // Integer and ScaledInteger: value = raw + minimum, raw of `width` bits;
  // a ScaledInteger's number is value * scale + offset.
  int64_t minimum = 0, maximum = 0;
  uint64_t range = 0;  // maximum - minimum
  unsigned width = 0;
  bool scaled = false;
  double scale = 1, offset = 0;
  // The field's own range as numbers (for scaling intensity and colour when
  // the scan gives no limits); valid when has_limits.
  bool has_limits = false;
  double low = 0, high = 0;
};

struct Scan {
  VefScanInfo info{};
  uint64_t file_offset = 0;  // physical offset of the compressed-vector section
  std::vector<Field> fields;
  int role_field[kRoles];                            // index into fields, -1 when absent
  bool spherical = false;                            // coordinates from the spherical fields
  bool transform = false;                            // the pose is not the identity
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major, from the unit quaternion
  double translation[3] = {0, 0, 0};
  // Scaling to 0..255: value -> (value - low) * factor, then rounded (or
  // cut, for whole-number limits of 256 values or more) and clamped.
  struct Scale {
    double low = 0, factor = 0;
    bool cut = false;
  };
  Scale intensity_scale, colour_scale[3];
};

// Reads the XML section (logical bytes [xml, xml + length)) through the page
// checks and describes every scan of e57Root/data3D.
std::vector<Scan> read_scans(PagedFile& file, uint64_t xml, uint64_t length);

}  // namespace vef
