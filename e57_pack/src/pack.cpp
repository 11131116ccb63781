// voep_pack and the constant exports of the E57 record packer.
#include "vorda/e57_pack.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "records.hpp"

namespace vorda::e57 {
namespace {

// The argument tests, in order; the first failure decides and nothing has
// been written yet.
bool arguments_ok(const std::uint8_t* records, std::uint32_t record_count,
                  const std::uint8_t* points, std::int32_t points_bytes,
                  std::uint32_t accept_mask, std::int32_t capacity, const void* stats_out) {
  if (accept_mask > max_accept_mask) return false;
  if (capacity < 1 || capacity > max_capacity) return false;
  if (record_count > max_records) return false;
  if (records == nullptr || points == nullptr || stats_out == nullptr) return false;
  if (points_bytes < static_cast<std::int32_t>(out::size) * capacity) return false;
  return true;
}

enum class Verdict { pack, skip, reject };

// The per-record rules, in the order they are applied. A skipped record is
// tested for its flags and reserved bytes only.
inline Verdict vet(const std::uint8_t* r, std::uint32_t accept_mask) {
  const std::uint8_t colour_invalid = r[in::colour_invalid];
  const std::uint8_t intensity_invalid = r[in::intensity_invalid];
  const std::uint8_t point_invalid = r[in::point_invalid];
  if (colour_invalid > 1 || intensity_invalid > 1 || point_invalid > 1) return Verdict::reject;
  if (r[in::reserved0] != 0 || r[in::reserved1] != 0) return Verdict::reject;
  if (point_invalid == 1) return Verdict::skip;

  // Tested even when intensity_invalid is 1: a NaN there means a broken
  // record, not a missing intensity.
  if (!std::isfinite(load_le_double(r + in::x)) || !std::isfinite(load_le_double(r + in::y)) ||
      !std::isfinite(load_le_double(r + in::z)) || !std::isfinite(load_le_double(r + in::intensity))) {
    return Verdict::reject;
  }

  const unsigned combination = colour_invalid + 2u * intensity_invalid;
  if ((accept_mask >> combination & 1u) == 0) return Verdict::reject;

  if (intensity_invalid == 0) {
    const double v = load_le_double(r + in::intensity);
    if (!(v >= 0.0 && v <= max_intensity)) return Verdict::reject;
    // In range, so the conversion truncates toward zero without overflow.
    if (static_cast<double>(static_cast<int>(v)) != v) return Verdict::reject;
  }
  return Verdict::pack;
}

inline void write_point(std::uint8_t* p, const std::uint8_t* r) {
  std::memcpy(p + out::x, r + in::x, in::coords_bytes);  // bit for bit: -0.0 stays -0.0
  if (r[in::colour_invalid] != 0) {
    p[out::red] = p[out::green] = p[out::blue] = invalid_colour;
  } else {
    p[out::red] = r[in::red];
    p[out::green] = r[in::green];
    p[out::blue] = r[in::blue];
  }
  // vet() has proved a valid intensity to be a whole number in 0..255.
  p[out::intensity] = r[in::intensity_invalid] != 0
                          ? std::uint8_t{0}
                          : static_cast<std::uint8_t>(static_cast<int>(load_le_double(r + in::intensity)));
  p[out::extra] = 0;
}

struct Stats {
  double min[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::infinity()};
  double max[3] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()};
  std::int32_t packed = 0;
  std::int32_t skipped = 0;

  // A minimum takes the coordinate when it is <= the minimum, a maximum when
  // it is >=, so of two equal values (0.0 and -0.0) the later one wins.
  // Written as "keep the old value only when strictly better": the same thing
  // for the finite values that reach here, and a single minsd / maxsd.
  void widen(const std::uint8_t* r) {
    for (int axis = 0; axis < 3; ++axis) {
      const double c = load_le_double(r + in::x + coord_bytes * axis);
      min[axis] = min[axis] < c ? min[axis] : c;
      max[axis] = max[axis] > c ? max[axis] : c;
    }
  }

  void store(std::uint8_t* s) const {
    for (int axis = 0; axis < 3; ++axis) {
      store_le_double(s + stats::min_x + coord_bytes * axis, min[axis]);
      store_le_double(s + stats::max_x + coord_bytes * axis, max[axis]);
    }
    store_le_i32(s + stats::consumed, packed + skipped);  // a rejected record is counted nowhere
    store_le_i32(s + stats::packed, packed);
    store_le_i32(s + stats::skipped, skipped);
    store_le_i32(s + stats::reserved, 0);
  }
};

// The statistics are kept in registers and stored once at the end; with
// non-overlapping buffers this is the same as resetting them first.
void pack(const std::uint8_t* records, std::uint32_t record_count, std::uint8_t* points,
          std::uint32_t accept_mask, std::int32_t capacity, std::uint8_t* stats_out) {
  Stats st;
  for (std::uint32_t i = 0; i < record_count; ++i) {
    if (st.packed == capacity) break;  // full: record i is not looked at
    const std::uint8_t* r = records + static_cast<std::size_t>(i) * in::size;
    const Verdict verdict = vet(r, accept_mask);
    if (verdict == Verdict::reject) break;
    if (verdict == Verdict::skip) {
      ++st.skipped;
      continue;
    }
    write_point(points + static_cast<std::size_t>(st.packed) * out::size, r);
    st.widen(r);
    ++st.packed;
  }
  st.store(stats_out);
}

}  // namespace
}  // namespace vorda::e57

extern "C" {

VOEP_API int32_t voep_abi_version(void) { return vorda::e57::abi_version; }

VOEP_API int32_t voep_point_size(void) { return vorda::e57::in::size; }

VOEP_API int32_t voep_stats_size(void) { return vorda::e57::stats::size; }

VOEP_API int32_t voep_pack(const uint8_t* records, uint32_t record_count, uint8_t* points,
                           int32_t points_bytes, uint32_t accept_mask, int32_t capacity,
                           E57PackStats* stats) {
  using namespace vorda::e57;
  if (!arguments_ok(records, record_count, points, points_bytes, accept_mask, capacity, stats)) {
    return VOEP_STATUS_BAD_ARGUMENT;
  }
  // Nothing below throws or allocates. The stats go out as little-endian
  // byte stores, like every other field of the interface.
  pack(records, record_count, points, accept_mask, capacity, reinterpret_cast<std::uint8_t*>(stats));
  return VOEP_STATUS_OK;
}

}  // extern "C"
