// Ties kept as runs settle exactly as they would one at a time, and a
// segment counted in stretches and joined holds the runs of one count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "split_state.hpp"

namespace lod::run {
namespace {

// The rule one tie at a time: upper while the lower half leads, else lower.
void settle_one_by_one(int64_t x, uint64_t count, uint64_t& to_lower, uint64_t& to_upper) {
  for (uint64_t i = 0; i < count; ++i) {
    if (x + static_cast<int64_t>(to_lower - to_upper) > 0)
      ++to_upper;
    else
      ++to_lower;
  }
}

TEST(TieRuns, SettleMatchesOneByOne) {
  for (int64_t x = -40; x <= 40; ++x)
    for (uint64_t count = 0; count <= 90; ++count) {
      uint64_t lower = 3, upper = 5, want_lower = 3, want_upper = 5;
      // Ties settled before shift x as the run sees it.
      const int64_t seen = x - static_cast<int64_t>(lower - upper);
      settle_ties(x, count, lower, upper);
      settle_one_by_one(seen, count, want_lower, want_upper);
      EXPECT_EQ(lower, want_lower) << "x " << x << ", count " << count;
      EXPECT_EQ(upper, want_upper) << "x " << x << ", count " << count;
    }
}

// Records whose first coordinate is below, at or above the split value 0.
std::vector<uint8_t> records(std::mt19937_64& rng, uint64_t n, int tie_share) {
  std::vector<uint8_t> out(n * kPointBytes, 0);
  std::uniform_int_distribution<int> pick(0, 99);
  for (uint64_t i = 0; i < n; ++i) {
    const int r = pick(rng);
    const double v = r < tie_share ? 0.0 : (r % 2 ? -1.0 : 1.0);
    std::memcpy(out.data() + i * kPointBytes, &v, 8);
  }
  return out;
}

TEST(TieRuns, StatesAndJoinsMatchTheLibrarysPass) {
  std::mt19937_64 rng(27);
  struct Case {
    uint64_t n;
    uint32_t sample;
    int tie_share;  // percent of the points that are ties
  };
  const Case cases[] = {
      {3 * kSegment + 1234, 500, 100}, {2 * kSegment + 77, 0, 97}, {4 * kSegment, 3000, 50}, {kSegment / 3, 9, 5}};
  for (const Case& c : cases) {
    const SplitPlan plan{c.sample, 0, 0.0};
    const std::vector<uint8_t> points = records(rng, c.n, c.tie_share);
    auto coordinate = [&](uint64_t p) { return coordinate_of(points.data() + p * kPointBytes, 0); };
    const uint64_t segments = (c.n + kSegment - 1) / kSegment;
    SegmentCounts counts(segments);
    for (uint64_t k = 0; k < segments; ++k)
      count_segment(c.n, plan, k * kSegment, std::min(c.n, (k + 1) * kSegment), coordinate, counts[k]);
    // The library's own pass from the first state reaches each segment in
    // the state the counts foretold.
    const std::vector<State> states = states_from(c.n, plan, counts);
    State st = states[0];
    std::vector<uint8_t> samples(static_cast<size_t>(c.sample) * kPointBytes + 1);
    std::vector<uint64_t> lower(kBlock), upper(kBlock);
    for (uint64_t k = 0; k < segments; ++k) {
      for (uint64_t p = k * kSegment; p < std::min(c.n, (k + 1) * kSegment); p += kBlock) {
        const uint64_t count = std::min(kBlock, c.n - p);
        block_call(st.data(), points.data() + p * kPointBytes, count, samples, lower.data(), upper.data());
      }
      EXPECT_EQ(st, states[k + 1]) << "n " << c.n << ", segment " << k;
    }
    // The same run counted by stretches of random lengths, fed in random
    // pieces and joined: the same counts and runs.
    std::vector<uint64_t> cuts = {0, c.n};
    std::uniform_int_distribution<uint64_t> at(1, c.n - 1);
    for (int i = 0; i < 7; ++i) cuts.push_back(at(rng));
    std::sort(cuts.begin(), cuts.end());
    SegmentCounts joined(segments);
    std::vector<bool> started(segments, false);
    for (size_t j = 0; j + 1 < cuts.size(); ++j) {
      HalfCounter counter(plan, c.n, cuts[j]);
      for (uint64_t p = cuts[j]; p < cuts[j + 1];) {
        const uint64_t take = std::min<uint64_t>(cuts[j + 1] - p, 1 + rng() % 5000);
        counter.add(take, [&](uint64_t i) { return points.data() + (p + i) * kPointBytes; });
        p += take;
      }
      counter.join(joined, started);
    }
    for (uint64_t k = 0; k < segments; ++k) {
      EXPECT_EQ(joined[k].lower, counts[k].lower) << "segment " << k;
      EXPECT_EQ(joined[k].upper, counts[k].upper) << "segment " << k;
      ASSERT_EQ(joined[k].ties.size(), counts[k].ties.size()) << "segment " << k;
      for (size_t i = 0; i < counts[k].ties.size(); ++i) {
        EXPECT_EQ(joined[k].ties[i].lead, counts[k].ties[i].lead);
        EXPECT_EQ(joined[k].ties[i].count, counts[k].ties[i].count);
      }
    }
  }
}

// A segment of ties alone is one run, whatever its length.
TEST(TieRuns, AllTiesAreOneRun) {
  const uint64_t n = 2 * kSegment + 5;
  SegmentCount count;
  count_segment(
      n, SplitPlan{100, 0, 0.0}, 0, kSegment, [](uint64_t) { return 0.0; }, count);
  ASSERT_EQ(count.ties.size(), 1u);
  EXPECT_EQ(count.ties[0].lead, 0);
  EXPECT_EQ(count.ties[0].count + count.lower + count.upper, kSegment - first_sample_from(n, 100, kSegment));
}

}  // namespace
}  // namespace lod::run
