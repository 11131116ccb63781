// The box the host gives the quantized encoder must be one the encoder's own
// rules accept for every point of the run, points at the box maximum above
// all: the single-precision reconstruction of such a point can lie above
// the maximum by more than the encoder's slack once a box is some tens of
// metres wide.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "stages.hpp"
#include "vorda/point_quantize.h"

namespace {

constexpr int32_t kStride = 14;
constexpr int32_t kPointBytes = 29;

void put_point(uint8_t* at, double x, double y, double z) {
  std::memset(at, 0, kPointBytes);
  std::memcpy(at, &x, 8);  // little-endian doubles on the machines built for
  std::memcpy(at + 8, &y, 8);
  std::memcpy(at + 16, &z, 8);
}

int32_t encode(bool sse2, const uint8_t* points, int32_t count, const double* lo, const double* hi) {
  uint8_t out[8 * kStride];
  double max_error = 0;
  int32_t index = -1, axis = -1;
  return (sse2 ? voq_encode_sse2 : voq_encode_scalar)(points, count * kPointBytes, count, kStride, lo, hi, out,
                                                      sizeof out, &max_error, &index, &axis);
}

TEST(QuantizeBox, EveryRandomBoxAcceptsItsCornerPoints) {
  std::mt19937_64 rng(25);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Boxes up to 1600 m wide at coordinates of a local frame, an easting and a northing.
  const double origins[3] = {1e3, 7e5, 5.4e6};
  int refused_at_exact_max = 0;
  constexpr int kBoxes = 100000;
  for (int b = 0; b < kBoxes; ++b) {
    double lo[3], hi[3], raised[3];
    for (int k = 0; k < 3; ++k) {
      lo[k] = origins[k] * (2 * unit(rng) - 1);
      hi[k] = lo[k] + 1600 * unit(rng);
      raised[k] = demo::quantize_box_max(lo[k], hi[k]);
      ASSERT_GE(raised[k], hi[k]);
      ASSERT_LE(raised[k] - hi[k], 0.0001) << "a box maximum raised by more than the rounding needs";
      if (hi[k] - lo[k] < 16) {
        ASSERT_EQ(raised[k], hi[k]) << "a narrow box left as it is";
      }
    }
    // The maximum, the minimum and points just below the maximum.
    uint8_t points[4 * kPointBytes];
    put_point(points, hi[0], hi[1], hi[2]);
    put_point(points + kPointBytes, lo[0], lo[1], lo[2]);
    const double below = 0.00005 * unit(rng);
    put_point(points + 2 * kPointBytes, hi[0] - below, hi[1] - below, hi[2] - below);
    put_point(points + 3 * kPointBytes, std::nextafter(hi[0], lo[0]), std::nextafter(hi[1], lo[1]),
              std::nextafter(hi[2], lo[2]));
    for (bool sse2 : {false, true}) ASSERT_EQ(encode(sse2, points, 4, lo, raised), VOQ_STATUS_OK) << "box " << b;
    refused_at_exact_max += encode(false, points, 1, lo, hi) == VOQ_STATUS_ABOVE_BOX;
  }
  // The exact maximum is refused for a good share of such boxes: the case is real.
  EXPECT_GT(refused_at_exact_max, kBoxes / 100);
}

// The run's box goes through unchanged but for the maxima, and a run too
// wide for 24-bit counts has no box at all.
TEST(QuantizeBox, RunBox) {
  demo::Run run;
  run.count = 3;
  const double lo[3] = {-185.81148520361063, 0, 0}, hi[3] = {211.0394687591168, 1, 1};
  for (int k = 0; k < 3; ++k) {
    run.box_min[k] = lo[k];
    run.box_max[k] = hi[k];
  }
  double qmin[3], qmax[3];
  int wide = -1;
  ASSERT_TRUE(demo::quantize_box(run, qmin, qmax, &wide));
  EXPECT_EQ(wide, -1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(qmin[k], lo[k]);
  EXPECT_GT(qmax[0], hi[0]);
  EXPECT_EQ(qmax[1], hi[1]);
  EXPECT_EQ(qmax[2], hi[2]);
  run.box_max[1] = 1678;
  EXPECT_FALSE(demo::quantize_box(run, qmin, qmax, &wide));
  EXPECT_EQ(wide, 1);
}

}  // namespace
