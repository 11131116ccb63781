// The quantized value against an independent formula: round half up of the
// double quotient, computed in extended precision where q + 0.5 is exact.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "quantize_support.hpp"

namespace {

using namespace voq_test;

// floorl(q + 0.5L) is exact for every q in range: q has a 53-bit significand
// and 64 bits hold q + 0.5 whenever q >= 2^-11; below that the sum stays
// under 1 whatever its rounding.
uint32_t reference_n(double c, double lo) {
  const double q = (c - lo) / 0.0001;
  return static_cast<uint32_t>(std::floor(static_cast<long double>(q) + 0.5L));
}

class Rounding : public ::testing::TestWithParam<Export> {};

INSTANTIATE_TEST_SUITE_P(Exports, Rounding, ::testing::Values(scalar_export, sse2_export),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches rounding through q + 0.5 in double, through a multiplication by
// 10000, or a fraction test with > instead of >=: random coordinates, and
// coordinates a few ulps either side of each half step, on every axis.
TEST_P(Rounding, MatchesRoundHalfUpOfTheQuotient) {
  std::mt19937_64 rng(20261222);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int32_t naive_wrong = 0, rounded_up = 0;
  for (int call = 0; call < 24; ++call) {
    const int32_t stride = call % 2 ? 14 : 11;
    const uint32_t largest = stride == 11 ? 65535 : 16777215;
    const int32_t w = (stride - 5) / 3;
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      // Small minima too, where the quotient resolves 0.49999999999999994.
      lo[k] = call < 4 ? 0.0 : (unit(rng) - 0.5) * std::pow(10.0, 1 + call % 4);
      hi[k] = lo[k] + largest * 0.0001 + 1.0;  // never above the box
    }
    const int32_t count = 4001;
    std::vector<Point> pts(count);
    for (int32_t i = 0; i < count; ++i) {
      for (int k = 0; k < 3; ++k) {
        double c;
        if (i % 2 == 0) {
          c = lo[k] + (unit(rng) * (largest + 0.98) - 0.49) * 0.0001;
        } else {
          const double n = std::floor(unit(rng) * largest);
          c = lo[k] + (n + 0.5) * 0.0001;
          for (int s = static_cast<int>(rng() % 17) - 8; s != 0; s += s > 0 ? -1 : 1)
            c = std::nextafter(c, s > 0 ? INFINITY : -INFINITY);
        }
        pts[i].xyz[k] = c;
      }
    }
    if (call < 4) {
      // The largest coordinate whose quotient lies below 0.5: 0.49999999999999994.
      pts[0].xyz[0] = 4.9999999999999996e-05;
      pts[0].xyz[1] = 0.00005;  // quotient exactly 0.5
    }
    const auto bytes = raw_points(pts);
    const Outcome o = run(GetParam(), bytes, count, stride, lo, hi, 0.0, stride * count);
    ASSERT_EQ(o.status, VOQ_STATUS_OK) << "point " << o.failed_index << " axis " << o.failed_axis;
    EXPECT_LE(o.max_error(), 0.000111);
    for (int32_t i = 0; i < count; ++i) {
      for (int k = 0; k < 3; ++k) {
        uint32_t n = 0;
        for (int b = 0; b < w; ++b) n = (n << 8) | o.out[stride * i + w * k + b];
        const double c = pts[i].xyz[k];
        ASSERT_EQ(n, reference_n(c, lo[k])) << "c " << c << " lo " << lo[k];
        const double q = (c - lo[k]) / 0.0001;
        if (q - std::trunc(q) >= 0.5) ++rounded_up;
        if (std::floor(q + 0.5) != n) ++naive_wrong;
      }
    }
  }
  // The naive double formula must have been wrong somewhere, and a good
  // share of the probes must have rounded up, or the inputs missed the edges.
  EXPECT_GT(naive_wrong, 0);
  EXPECT_GT(rounded_up, 24 * 4001 / 4);
}

}  // namespace
