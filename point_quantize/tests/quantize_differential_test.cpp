// Scalar against SSE2 over 10^8 points drawn to sit on the edges of every
// test of the encoding, compared byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "quantize_support.hpp"

namespace {

using namespace voq_test;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double step = 0.0001;
// The half-width of the band around each half-integer quotient inside which
// the vector path hands a pair to the per-point routine.
constexpr double guard = 0x1p-20;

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
      case 0:
        return 0.0;
      case 1:
        return sign * unit() * 10.0;
      case 2:
        return sign * unit() * 1e4;
      case 3:
        return sign * std::ldexp(1.0 + unit(), 39);
      case 4:
        return sign * std::ldexp(1.0 + unit(), 40 + static_cast<int>(below(14)));
      case 5:
        return sign * std::ldexp(unit(), -1000);
      default:
        return sign * unit() * 1e6;
    }
  }

  double box_width(double span) {
    switch (below(8)) {
      case 0:
        return 0.0;
      case 1:
        return span;
      case 2:
        return 1000.00006;
      case 3:
        return span * 1.25;
      case 4:
        return unit();
      default:
        return unit() * span;
    }
  }

  // One coordinate for the axis [lo, hi] with largest value L. `edge` draws
  // sit on a rounding decision: a few ulps from a half step, or within a few
  // guard widths of one, on both sides of the band. `risky` draws can fail.
  double coordinate(double lo, double hi, uint32_t largest, bool edge, bool risky) {
    const double span = largest * step;
    const double top = std::min(hi - lo, span);
    if (risky) {
      switch (below(10)) {
        case 0:
          return nudge(lo - 0.5 * step, 3);  // quotient around -0.5
        case 1:
          return nudge(lo + (largest + 0.5) * step, 3);  // around L + 0.5
        case 2:
          return nudge(hi, 3);  // on the maximum
        case 3:
          return nudge(hi + 0.000051, 3);  // on the slack
        case 4:
          return hi + unit() * 0.0002;  // just above
        case 5: {
          const uint64_t payload = next() & 0x8007FFFFFFFFFFFF;  // sign and payload
          return std::bit_cast<double>(0x7FF8000000000000 | payload);
        }
        case 6:
          return below(2) ? inf : -inf;
        case 7:
          return lo - unit() * 0.001;
        default:
          return lo + unit() * span * 1.02;
      }
    }
    if (!edge) return lo + unit() * top;
    const double n = std::floor(unit() * (top / step));
    if (below(2)) return nudge(lo + (n + 0.5) * step, 4);
    return lo + (n + 0.5 + (2.0 * unit() - 1.0) * 3.0 * guard) * step;
  }

 private:
  uint64_t state_;
};

struct Tally {
  int64_t points = 0;
  int64_t status[4] = {};
  int64_t inexact_finite = 0;  // status 2 from a finite coordinate: the tolerance bit
  int64_t lane0 = 0, lane1 = 0, odd_tail = 0, count_one = 0;
  int64_t in_band = 0;      // coordinates whose quotient lies within the guard band
  int64_t beside_band = 0;  // ... within one more guard width outside it

  void add(const Tally& o) {
    points += o.points;
    for (int s = 0; s < 4; ++s) status[s] += o.status[s];
    inexact_finite += o.inexact_finite;
    lane0 += o.lane0;
    lane1 += o.lane1;
    odd_tail += o.odd_tail;
    count_one += o.count_one;
    in_band += o.in_band;
    beside_band += o.beside_band;
  }
};

// One call of both exports on the same inputs. Returns an empty string when
// they agree, else what differs.
std::string compare(Generator& g, int32_t count, Tally& t) {
  const int32_t stride = g.below(2) ? 11 : 14;
  const uint32_t largest = stride == 11 ? 65535 : 16777215;
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = g.box_min();
    hi[k] = lo[k] + g.box_width(largest * step);
  }
  // Calls with no edge or risky draws run almost every pair through the
  // vector path; dense edges send most pairs to the per-point routine, and
  // risky draws end the call somewhere along the run.
  const double edge_choices[] = {0.0, 0.0, 0.01, 0.05, 0.3};
  const double risk_choices[] = {0.0, 0.0, 1e-5, 1e-4, 1e-3, 0.02, 0.3};
  const double edge = edge_choices[g.below(5)];
  const double risk = risk_choices[g.below(7)];
  std::vector<Point> pts(count);
  for (auto& p : pts) {
    for (int k = 0; k < 3; ++k) p.xyz[k] = g.coordinate(lo[k], hi[k], largest, g.unit() < edge, g.unit() < risk);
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
  if (!(v == s)) {
    std::ostringstream m;
    m << "count " << count << " stride " << stride << ": status " << s.status << "/" << v.status << ", failed_index "
      << s.failed_index << "/" << v.failed_index << ", failed_axis " << s.failed_axis << "/" << v.failed_axis
      << ", max_error bits " << std::hex << s.max_error_bits << "/" << v.max_error_bits << std::dec;
    for (size_t b = 0; b < s.out.size(); ++b)
      if (v.out[b] != s.out[b]) {
        m << ", first differing out byte " << b << " (record " << b / stride << ")";
        break;
      }
    return m.str();
  }

  const int32_t examined = s.status == 0 ? count : s.failed_index + 1;
  t.points += examined;
  for (int32_t i = 0; i < examined; ++i)
    for (int k = 0; k < 3; ++k) {
      const double q = (pts[i].xyz[k] - lo[k]) / step;
      if (!(std::fabs(q) < 0x1p25)) continue;
      const double off = std::fabs(q - std::floor(q) - 0.5);
      if (off <= guard)
        ++t.in_band;
      else if (off <= 2 * guard)
        ++t.beside_band;
    }
  if (s.status >= 0 && s.status <= 3) ++t.status[s.status];
  if (s.status == 2 && std::isfinite(pts[s.failed_index].xyz[s.failed_axis])) ++t.inexact_finite;
  if (s.status != 0) {
    const bool tail = count % 2 == 1 && s.failed_index == count - 1;
    if (tail)
      ++t.odd_tail;
    else if (s.failed_index % 2 == 0)
      ++t.lane0;
    else
      ++t.lane1;
  }
  if (count == 1) ++t.count_one;
  return {};
}

int32_t draw_count(Generator& g) {
  const uint64_t pick = g.below(16);
  if (pick < 3) return 1 + static_cast<int32_t>(pick);  // 1, 2, 3
  if (pick < 9) return 1 + static_cast<int32_t>(g.below(40));
  if (pick < 15) return 1 + static_cast<int32_t>(g.below(4000));
  return 32767 - static_cast<int32_t>(g.below(2));
}

// Catches any lane of the vector path that computes, tests, counts or
// writes differently from scalar_point: quotient, rounding (above all next
// to the guard band, on both of its sides), narrowing, the four failure
// tests, the box limit, the max_error update and the partial records of a
// failing pair, for pairs, odd tails and single points. The points are cut
// into fixed chunks, each with its own seed, so a failure names a chunk that
// reproduces whatever the number of threads.
TEST(Differential, ScalarAndSse2AgreeOnEdgeInputs) {
  constexpr int64_t total_points = 100'000'000;
  constexpr int chunks = 64;
  std::atomic<int> next_chunk{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  Tally all;
  std::string first_failure;
  const auto worker = [&] {
    for (int c; (c = next_chunk.fetch_add(1)) < chunks && !failed;) {
      Generator g(0x5eed2026 + 0x1000 * static_cast<uint64_t>(c));
      Tally t;
      int64_t call = 0;
      while (t.points < total_points / chunks && !failed) {
        const std::string why = compare(g, draw_count(g), t);
        if (!why.empty()) {
          std::lock_guard<std::mutex> hold(lock);
          if (!failed.exchange(true))
            first_failure = "chunk " + std::to_string(c) + " call " + std::to_string(call) + ": " + why;
          break;
        }
        ++call;
      }
      std::lock_guard<std::mutex> hold(lock);
      all.add(t);
    }
  };
  const unsigned threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
  for (auto& th : pool) th.join();

  ASSERT_FALSE(failed) << first_failure;
  EXPECT_GE(all.points, total_points);
  // The draws must have reached every outcome, or the comparison proved little.
  for (int s = 0; s < 4; ++s) EXPECT_GT(all.status[s], 2000) << "status " << s;
  EXPECT_GT(all.inexact_finite, 500);
  EXPECT_GT(all.lane0, 2000);
  EXPECT_GT(all.lane1, 2000);
  EXPECT_GT(all.odd_tail, 500);
  EXPECT_GT(all.count_one, 2000);
  EXPECT_GT(all.in_band, 1'000'000);
  EXPECT_GT(all.beside_band, 100'000);
}

}  // namespace
