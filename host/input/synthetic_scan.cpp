// The built-in input: a deterministic terrestrial scan of a courtyard in UTM
// zone 32N, so that the demo needs no file. The scanner turns through
// azimuth columns and sweeps each column from low to high elevation, as a
// real one does, so consecutive records are neighbours in space. A ray hits
// the ground, one of the four walls or a tree crown; rays above the walls
// return nothing and become records with point_invalid set. A few records
// carry invalid colours (the camera's blind spot) or invalid intensities.
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "stages.hpp"
#include "vorda/e57_pack.h"

namespace demo {
namespace {

// The scanner stands 1.6 m above the ground at this UTM position (metres).
constexpr double kEasting = 468350.0, kNorthing = 5427180.0, kGround = 112.0, kHeight = 1.6;
// The courtyard: walls this far from the scanner (west, east, south, north), 14 m tall.
constexpr double kWest = -31.0, kEast = 38.0, kSouth = -24.0, kNorth = 27.0, kWallHeight = 14.0;
// Elevation sweep of one column, degrees.
constexpr double kLowest = -55.0, kHighest = 70.0;

struct Tree {
  double x, y, radius, crown_bottom, crown_top;
};
constexpr Tree kTrees[] = {{9.0, 6.0, 2.5, 2.0, 8.0},
                           {-12.0, 10.0, 3.0, 2.5, 9.5},
                           {14.0, -11.0, 2.0, 1.5, 6.5},
                           {-6.0, -15.0, 2.8, 2.0, 8.5},
                           {24.0, 18.0, 3.5, 3.0, 11.0}};

class SyntheticScan final : public RecordSource {
 public:
  explicit SyntheticScan(const ScanShape& shape) : shape_(shape), rng_(shape.seed) {
    rows_ = static_cast<uint64_t>(std::sqrt(static_cast<double>(shape.records) * 0.6));
    if (rows_ < 8) rows_ = 8;
    columns_ = (shape.records + rows_ - 1) / rows_;
    // Every column sweeps the same elevations: what follows from the
    // elevation alone once, not once a record (the sines and cosines were
    // most of the generator's time).
    sweep_.resize(rows_);
    for (uint64_t row = 0; row < rows_; ++row) {
      const double elevation = elevation_of(row);
      Row& r = sweep_[row];
      r.cos = std::cos(elevation);
      r.sin = std::sin(elevation);
      r.ground = r.sin < 0 ? kHeight / -r.sin : INFINITY;
      r.below_camera = elevation < -50.0 * std::numbers::pi / 180.0;
    }
  }

  size_t read(uint8_t* out, size_t max) override {
    size_t n = 0;
    for (; n < max && next_ < shape_.records; ++n, ++next_) {
      E57Record r = make(next_ / rows_, next_ % rows_);
      std::memcpy(out + n * kRecordBytes, &r, kRecordBytes);
    }
    return n;
  }
  double progress() const override {
    return shape_.records ? static_cast<double>(next_) / static_cast<double>(shape_.records) : 1.0;
  }
  std::string describe() const override {
    return format("synthetic scan, %s records (%s columns of %s rows)", group(shape_.records).c_str(),
                  group(columns_).c_str(), group(rows_).c_str());
  }
  bool is_file() const override { return false; }
  std::string path() const override { return ""; }
  std::string format_name() const override { return "synthetic"; }
  uint64_t records() const override { return next_; }
  uint64_t expected_records() const override { return shape_.records; }

 private:
  double elevation_of(uint64_t row) const {
    const double pi = std::numbers::pi;
    return (kLowest + (kHighest - kLowest) * static_cast<double>(row) / static_cast<double>(rows_ - 1)) * pi / 180.0;
  }

  E57Record make(uint64_t column, uint64_t row) {
    const double pi = std::numbers::pi;
    // The azimuth's sine and cosine once a column (records come column by column).
    if (column != azimuth_column_) {
      const double azimuth = 2.0 * pi * (static_cast<double>(column) + 0.5) / static_cast<double>(columns_);
      azimuth_cos_ = std::cos(azimuth);
      azimuth_sin_ = std::sin(azimuth);
      azimuth_column_ = column;
    }
    const Row& sweep = sweep_[row];
    const double dx = azimuth_cos_ * sweep.cos, dy = azimuth_sin_ * sweep.cos, dz = sweep.sin;

    E57Record r{};
    // The nearest surface along the ray: t is the distance from the scanner.
    double t = INFINITY;
    int kind = 0;  // 0 none, 1 ground, 2 wall, 3 vegetation
    if (dz < 0) {
      t = sweep.ground;
      kind = 1;
    }
    const double wall_x = dx > 0 ? kEast / dx : kWest / dx, wall_y = dy > 0 ? kNorth / dy : kSouth / dy;
    const double wall_t = std::min(wall_x, wall_y);
    if (wall_t < t && kHeight + wall_t * dz <= kWallHeight) {
      t = wall_t;
      kind = 2;
    }
    // Most rays pass far from every crown; a cheap square distance, from
    // dx^2 + dy^2 in place of hypot(dx, dy)^2, sorts those out. The two
    // differ by a few units in the 16th digit, which moves the square
    // distance (tens of square metres at most) by far less than the
    // margin, so no ray near a crown is sorted out and the exact test below
    // decides as it always has.
    constexpr double kMargin = 1e-6;                      // square metres
    const double near_scale = 1.0 / (dx * dx + dy * dy);  // a few units in the 16th digit off, too
    double h = 0.0;                                       // hypot(dx, dy), once a crown is near
    for (const Tree& tree : kTrees) {
      // Where the ray passes the crown's axis, horizontally.
      const double towards = tree.x * dx + tree.y * dy;
      if (towards <= 0) continue;  // along <= 0: h * h is positive
      const double near = towards * near_scale, ax = tree.x - near * dx, ay = tree.y - near * dy;
      if (ax * ax + ay * ay > tree.radius * tree.radius + kMargin) continue;
      if (h == 0.0) h = std::hypot(dx, dy);
      const double along = towards / (h * h);
      if (along <= 0) continue;
      const double miss = std::hypot(tree.x - along * dx, tree.y - along * dy);
      if (miss >= tree.radius) continue;  // the ray passes beside the crown
      const double tt = along - std::sqrt(std::max(0.0, tree.radius * tree.radius - miss * miss)) / h;
      const double z = kHeight + tt * dz;
      if (tt < t && z > tree.crown_bottom && z < tree.crown_top && unit_(rng_) < 0.7) {
        t = tt + unit_(rng_) * tree.radius * 0.6;  // leaves scatter the return through the crown
        kind = 3;
      }
    }
    if (kind == 0) {
      r.point_invalid = 1;  // sky: no return; the coordinates mean nothing
      return r;
    }
    const double noise = 0.002 * (unit_(rng_) - 0.5);
    r.x = kEasting + (t + noise) * dx;
    r.y = kNorthing + (t + noise) * dy;
    r.z = kGround + kHeight + (t + noise) * dz;
    if (kind == 3) {
      r.x += 0.05 * (unit_(rng_) - 0.5);
      r.y += 0.05 * (unit_(rng_) - 0.5);
      r.z += 0.05 * (unit_(rng_) - 0.5);
    }

    // Intensity falls with range; colours by surface.
    const double intensity = std::floor(std::max(0.0, 250.0 - 3.0 * t + 20.0 * (unit_(rng_) - 0.5)));
    r.intensity = std::min(255.0, intensity);
    const uint8_t shade = static_cast<uint8_t>(unit_(rng_) * 30.0);
    static constexpr uint8_t colours[4][3] = {{0, 0, 0}, {96, 118, 62}, {168, 150, 130}, {46, 104, 40}};
    r.red = static_cast<uint8_t>(colours[kind][0] + shade);
    r.green = static_cast<uint8_t>(colours[kind][1] + shade);
    r.blue = static_cast<uint8_t>(colours[kind][2] + shade);
    // The camera cannot see straight down past the tripod, and some returns
    // are too weak to calibrate.
    if (sweep.below_camera) r.colour_invalid = 1;
    if (unit_(rng_) < 0.004) {
      r.intensity_invalid = 1;
      r.intensity = 0;
    }
    return r;
  }

  ScanShape shape_;
  std::mt19937_64 rng_;
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
  uint64_t rows_ = 0, columns_ = 0, next_ = 0;
  struct Row {
    double cos, sin;    // of the elevation
    double ground;      // distance to the ground along a downward ray
    bool below_camera;  // the camera's blind spot past the tripod
  };
  std::vector<Row> sweep_;
  uint64_t azimuth_column_ = UINT64_MAX;
  double azimuth_cos_ = 0.0, azimuth_sin_ = 0.0;
};

}  // namespace

std::unique_ptr<RecordSource> synthetic_scan(const ScanShape& shape) { return std::make_unique<SyntheticScan>(shape); }

}  // namespace demo
