// Scalar against SSE2 over millions of points drawn to sit on the edges of
// every test of the encoding, compared byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "quantize_support.hpp"

namespace {

using namespace voq_test;

constexpr double inf = std::numeric_limits<double>::infinity();

// splitmix64: the draws dominate the run time, and this is several times
// cheaper than a Mersenne twister.
class Generator {
 public:
  explicit Generator(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  uint64_t below(uint64_t n) { return next() % n; }

  double nudge(double v, int max_ulps) {
    const int s = static_cast<int>(below(2 * max_ulps + 1)) - max_ulps;
    for (int i = 0; i < std::abs(s); ++i) v = std::nextafter(v, s > 0 ? inf : -inf);
    return v;
  }

  // Minima from zero up to magnitudes where a double step is coarser than
  // the tolerance; 2^39..2^40 is where status 2 arises from finite values.
  double box_min() {
    const double sign = below(2) ? 1.0 : -1.0;
    switch (below(8)) {
      case 0: return 0.0;
      case 1: return sign * unit() * 10.0;
      case 2: return sign * unit() * 1e4;
      case 3: return sign * std::ldexp(1.0 + unit(), 39);
      case 4: return sign * std::ldexp(1.0 + unit(), 40 + static_cast<int>(below(14)));
      case 5: return sign * std::ldexp(unit(), -1000);
      default: return sign * unit() * 1e6;
    }
  }

  double box_width(double span) {
    switch (below(8)) {
      case 0: return 0.0;
      case 1: return span;
      case 2: return 1000.00006;
      case 3: return span * 1.25;
      case 4: return unit();
      default: return unit() * span;
    }
  }

  // One coordinate for the axis [lo, hi] with largest value L. `risky`
  // allows the draws that can fail; the others almost always pass.
  double coordinate(double lo, double hi, uint32_t largest, bool risky) {
    const double span = largest * 0.0001;
    const double top = std::min(hi - lo, span);
    if (!risky) {
      if (below(3)) return lo + unit() * top;
      // A fraction just below, at or just above one half.
      const double n = std::floor(unit() * (top / 0.0001));
      return nudge(lo + (n + 0.5) * 0.0001, 4);
    }
    switch (below(10)) {
      case 0: return nudge(lo - 0.5 * 0.0001, 3);            // quotient around -0.5
      case 1: return nudge(lo + (largest + 0.5) * 0.0001, 3);  // around L + 0.5
      case 2: return nudge(hi, 3);                             // on the maximum
      case 3: return nudge(hi + 0.000051, 3);                  // on the slack
      case 4: return hi + unit() * 0.0002;                     // just above
      case 5: {
        const uint64_t payload = next() & 0x8007FFFFFFFFFFFF;  // sign and payload
        return std::bit_cast<double>(0x7FF8000000000000 | payload);
      }
      case 6: return below(2) ? inf : -inf;
      case 7: return lo - unit() * 0.001;
      default: return lo + unit() * span * 1.02;
    }
  }

 private:
  uint64_t state_;
};

struct Tally {
  int64_t points = 0;
  int64_t status[4] = {};
  int64_t inexact_finite = 0;  // status 2 from a finite coordinate: the tolerance bit
  int64_t lane0 = 0, lane1 = 0, odd_tail = 0, count_one = 0;
};

// One call of both exports on the same inputs; returns the scalar outcome.
Outcome compare(Generator& g, int32_t count, Tally& t) {
  const int32_t stride = g.below(2) ? 11 : 14;
  const uint32_t largest = stride == 11 ? 65535 : 16777215;
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = g.box_min();
    hi[k] = lo[k] + g.box_width(largest * 0.0001);
  }
  // Calls with no risky draws at all run every pair through the vector
  // path; the others end somewhere along the run.
  const double risk_choices[] = {0.0, 0.0, 1e-5, 1e-4, 1e-3, 0.02, 0.3};
  const double risk = risk_choices[g.below(7)];
  std::vector<Point> pts(count);
  for (auto& p : pts) {
    for (int k = 0; k < 3; ++k) p.xyz[k] = g.coordinate(lo[k], hi[k], largest, g.unit() < risk);
    const uint64_t bits = g.next();
    for (size_t b = 0; b < p.trailer.size(); ++b) p.trailer[b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  // The input starts at every offset 0..15 and ends at the end of its
  // allocation, so a read past the last point is caught under the sanitizer.
  const size_t offset = g.below(16);
  const std::vector<uint8_t> bytes = raw_points(pts);
  const auto storage = std::make_unique<uint8_t[]>(offset + bytes.size());
  uint8_t* input = storage.get() + offset;
  std::memcpy(input, bytes.data(), bytes.size());
  const int32_t input_bytes = static_cast<int32_t>(bytes.size());

  const double starts[] = {0.0, -0.0, 1e-5, 2e-4, 4.9e-5};
  const double start = starts[g.below(5)];
  const Outcome s = run(scalar_export, input, input_bytes, count, stride, lo, hi, start, stride * count, 32);
  const Outcome v = run(sse2_export, input, input_bytes, count, stride, lo, hi, start, stride * count, 32);
  EXPECT_EQ(v.status, s.status);
  EXPECT_EQ(v.failed_index, s.failed_index);
  EXPECT_EQ(v.failed_axis, s.failed_axis);
  EXPECT_EQ(v.max_error_bits, s.max_error_bits);
  if (v.out != s.out) {
    for (size_t b = 0; b < s.out.size(); ++b)
      if (v.out[b] != s.out[b]) {
        ADD_FAILURE() << "first differing out byte " << b << " (record " << b / stride << ")";
        break;
      }
  }
  for (size_t b = stride * count; b < s.out.size(); ++b) EXPECT_EQ(s.out[b], guard_byte);

  t.points += s.status == 0 ? count : s.failed_index + 1;
  if (s.status >= 0 && s.status <= 3) ++t.status[s.status];
  if (s.status == 2 && std::isfinite(pts[s.failed_index].xyz[s.failed_axis])) ++t.inexact_finite;
  if (s.status != 0) {
    const bool tail = count % 2 == 1 && s.failed_index == count - 1;
    if (tail) ++t.odd_tail;
    else if (s.failed_index % 2 == 0) ++t.lane0;
    else ++t.lane1;
  }
  if (count == 1) ++t.count_one;
  return s;
}

// Catches any lane of the vector path that computes, tests, counts or
// writes differently from scalar_point: quotient, rounding, narrowing,
// the four failure tests, the max_error update and the partial records of a
// failing pair, for pairs, odd tails and single points.
TEST(Differential, ScalarAndSse2AgreeOnEdgeInputs) {
  Generator g(0x5eed2026);
  Tally t;
  while (t.points < 2'500'000) {
    const uint64_t pick = g.below(16);
    int32_t count;
    if (pick < 3) count = 1 + static_cast<int32_t>(pick);            // 1, 2, 3
    else if (pick < 9) count = 1 + static_cast<int32_t>(g.below(40));
    else if (pick < 15) count = 1 + static_cast<int32_t>(g.below(4000));
    else count = 32767 - static_cast<int32_t>(g.below(2));
    compare(g, count, t);
    if (::testing::Test::HasFailure()) break;
  }
  // The draws must have reached every outcome, or the comparison proved little.
  for (int s = 0; s < 4; ++s) EXPECT_GT(t.status[s], 50) << "status " << s;
  EXPECT_GT(t.inexact_finite, 20);
  EXPECT_GT(t.lane0, 100);
  EXPECT_GT(t.lane1, 100);
  EXPECT_GT(t.odd_tail, 20);
  EXPECT_GT(t.count_one, 100);
}

}  // namespace
