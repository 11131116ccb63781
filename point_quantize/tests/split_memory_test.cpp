// vop_memory: validation order, the two-pass placement, the finished record.
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "split_test_util.hpp"

using namespace split_test;

namespace {

// A vop_memory call over guarded buffers: 40 points, 5 samples.
struct MemoryCall {
  // The sizes are exact, with 35 = 40 - 5 records in halves, so taking one byte off a length is
  // enough to make it too small.
  Guarded points{40 * kRec}, samples{5 * kRec}, halves{35 * kRec}, state{64};
  const uint8_t* pts = points.data();
  int32_t pts_len = points.len();
  uint32_t n = 40, s = 5, axis = 1;
  uint8_t* smp = samples.data();
  int32_t smp_len = samples.len();
  uint8_t* hv = halves.data();
  int32_t hv_len = halves.len();
  uint8_t* st = state.data();
  MemoryCall() {
    std::vector<double> c(40);
    // With the split at 2.0, every fifth point is a tie. The state gets no vop_init because
    // vop_memory only writes it.
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<double>(i % 5);
    points.fill_from(make_points(c, 1));
  }
  int32_t run() { return vop_memory(pts, pts_len, n, s, axis, 2.0, smp, smp_len, hv, hv_len, st); }
  bool nothing_written() const {
    // The state counts too: a refused call must not leave even a partly filled record.
    return points.unchanged() && samples.unchanged() && halves.unchanged() && state.unchanged();
  }
};

}  // namespace

// Catches a check out of order, a missing limit, or a failed call that writes.
TEST(SplitMemory, ValidationOrderAndNothingWrittenOnFailure) {
  run_table<MemoryCall>(
      {
          {"valid", 0, [](MemoryCall&) {}},
          {"state null", 1, [](MemoryCall& c) { c.st = nullptr; }},
          {"N 16777217", 1, [](MemoryCall& c) { c.n = 16777217; }},
          {"N 16777216 passes the limit, then too small", 2, [](MemoryCall& c) { c.n = 16777216; }},
          {"S 32768", 1,
           [](MemoryCall& c) {
             c.s = 32768;
             // N is raised with S, since S above N would also give status 1 and hide a missing
             // limit on S.
             c.n = 40000;
           }},
          {"S above N", 1, [](MemoryCall& c) { c.n = 4; }},
          {"axis 3", 1, [](MemoryCall& c) { c.axis = 3; }},
          {"points length negative", 1, [](MemoryCall& c) { c.pts_len = -1; }},
          {"halves end at 2^64", 1, [](MemoryCall& c) { c.hv = fake(kTop - c.hv_len + 1); }},
          {"state at 2^64-64", 1, [](MemoryCall& c) { c.st = fake(kTop - 63); }},
          {"state inside points", 3, [](MemoryCall& c) { c.st = const_cast<uint8_t*>(c.pts) + 29; }},
          {"halves overlap samples", 3, [](MemoryCall& c) { c.hv = c.smp + c.smp_len - 1; }},
          {"state at 2^64-65 accepted, halves touching it, then too small", 2,
           [](MemoryCall& c) {
             c.st = fake(kTop - 64);
             c.hv = fake(kTop - 64 - c.hv_len);
             // State ends at 2^64 - 1 and halves end where state begins, so both are legal. The
             // short samples buffer then stops the call with 2 before these made-up addresses are
             // used, which proves that they passed the span and overlap checks.
             c.smp_len -= 1;
           }},
          {"points one byte short", 2, [](MemoryCall& c) { c.pts_len -= 1; }},
          {"samples one byte short", 2, [](MemoryCall& c) { c.smp_len -= 1; }},
          {"halves one byte short", 2, [](MemoryCall& c) { c.hv_len -= 1; }},
      },
      &MemoryCall::run);
}

// Catches a wrong placement of the upper half, a sample copied into the
// halves, or a wrong finished record.
TEST(SplitMemory, TenPointExampleAndTies) {
  std::vector<double> x(10);
  for (int i = 0; i < 10; ++i) x[i] = i;
  const auto pts = make_points(x);
  std::vector<uint8_t> smp(3 * kRec), hv(7 * kRec), st(64, 0xEE);  // garbage state is overwritten
  ASSERT_EQ(vop_memory(pts.data(), (int32_t)pts.size(), 10, 3, 0, 5.0, smp.data(), (int32_t)smp.size(), hv.data(),
                       (int32_t)hv.size(), st.data()),
            0);
  EXPECT_EQ(smp, records(pts, {1, 5, 8}));
  // Lower records fill slots 0 to 3 and upper records start at slot 4. That start is the final
  // lower count, so it is known only after the whole run has been counted.
  EXPECT_EQ(hv, records(pts, {0, 2, 3, 4, 6, 7, 9}));
  EXPECT_EQ(read_state(st.data()), (State{10, 10, kTop, 4, 3, 3, 3, 0, 0, std::bit_cast<uint64_t>(5.0)}));

  const auto ties = make_points({5.0, 5.0, 5.0, 5.0});
  std::vector<uint8_t> hv4(4 * kRec);
  ASSERT_EQ(vop_memory(ties.data(), (int32_t)ties.size(), 4, 0, 0, 5.0, nullptr, 0, hv4.data(), (int32_t)hv4.size(),
                       st.data()),
            0);
  // A tie goes to the lower half unless that half is already the larger. Four ties therefore go
  // lower, upper, lower, upper, giving 0 2 and then 1 3.
  EXPECT_EQ(hv4, records(ties, {0, 2, 1, 3}));
}

// Catches mishandled empty runs and all-sample runs, where buffers may be
// empty spans.
TEST(SplitMemory, EmptyAndAllSampleRuns) {
  Guarded st(64);
  // Null with length 0 is accepted for points, samples and halves, but state must still be real,
  // as the finished record is written even for an empty run.
  ASSERT_EQ(vop_memory(nullptr, 0, 0, 0, 2, 1.0, nullptr, 0, nullptr, 0, st.data()), 0);
  EXPECT_EQ(read_state(st.data()), (State{0, 0, kTop, 0, 0, 0, 0, 2, 0, std::bit_cast<uint64_t>(1.0)}));
  EXPECT_TRUE(st.untouched_beyond(64));

  const auto pts = make_points({3.0, 1.0, 2.0});
  std::vector<uint8_t> smp(pts.size());
  ASSERT_EQ(
      vop_memory(pts.data(), (int32_t)pts.size(), 3, 3, 0, 0.0, smp.data(), (int32_t)smp.size(), nullptr, 0, st.data()),
      0);
  // Sample positions are floor(3 * (2t + 1) / 6) = 0, 1, 2, so samples is a plain copy in run
  // order, whatever the coordinates.
  EXPECT_EQ(smp, pts);
  EXPECT_EQ(read_state(st.data()), (State{3, 3, kTop, 0, 0, 3, 3, 0, 0, 0}));
}
