// vop_block: validation order, the halves and samples it writes, block cutting.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>

#include "split_test_util.hpp"

using namespace split_test;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One vop_block call over guarded buffers: a run of 100 points with 4
// samples, 60 of them consumed, and a block of 30 points. Every field can be
// bent by a test case.
struct BlockCall {
  Guarded state{64}, points{30 * kRec}, samples{4 * kRec}, lower{30 * kRec}, upper{30 * kRec};
  uint8_t* st;
  const uint8_t* pts;
  int32_t pts_len;
  uint32_t count = 30;
  uint8_t *smp, *lo, *up;
  int32_t smp_len, lo_len, up_len;

  BlockCall() {
    std::vector<double> c(100);
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<double>(i % 7);
    const std::vector<uint8_t> all = make_points(c);
    EXPECT_EQ(vop_init(state.data(), 100, 4, 0, 3.0), VOP_STATUS_OK);
    std::vector<uint8_t> lo0(60 * kRec), up0(60 * kRec);
    EXPECT_EQ(vop_block(state.data(), all.data(), 60 * kRec, 60, samples.data(), samples.len(), lo0.data(), 60 * kRec,
                        up0.data(), 60 * kRec),
              VOP_STATUS_OK);
    points.fill_from({all.begin() + 60 * kRec, all.begin() + 90 * kRec});
    for (Guarded* g : {&state, &samples}) g->snapshot();
    st = state.data();
    pts = points.data();
    pts_len = points.len();
    smp = samples.data();
    smp_len = samples.len();
    lo = lower.data();
    lo_len = lower.len();
    up = upper.data();
    up_len = upper.len();
  }
  int32_t run() { return vop_block(st, pts, pts_len, count, smp, smp_len, lo, lo_len, up, up_len); }
  bool nothing_written() const {
    return state.unchanged() && points.unchanged() && samples.unchanged() && lower.unchanged() && upper.unchanged();
  }
  void tamper_state() {
    state.data()[52] = 1;
    state.snapshot();
  }  // reserved != 0
};

}  // namespace

// Catches a check done out of its order, a missing check, or a failed call
// that writes an output byte or a state field.
TEST(SplitBlock, ValidationOrderAndNothingWrittenOnFailure) {
  run_table<BlockCall>(
      {
          {"valid", 0, [](BlockCall&) {}},
          {"state null", 1, [](BlockCall& c) { c.st = nullptr; }},
          {"state at 2^64-64", 1, [](BlockCall& c) { c.st = fake(kTop - 63); }},
          {"count 16385", 1, [](BlockCall& c) { c.count = 16385; }},
          {"points length negative", 1, [](BlockCall& c) { c.pts_len = -1; }},
          {"points null with bytes", 1, [](BlockCall& c) { c.pts = nullptr; }},
          {"samples end at 2^64", 1, [](BlockCall& c) { c.smp = fake(kTop - c.smp_len + 1); }},
          {"lower length negative", 1, [](BlockCall& c) { c.lo_len = -29; }},
          {"upper null, length negative", 1,
           [](BlockCall& c) {
             c.up = nullptr;
             c.up_len = -1;
           }},
          {"bad span beats overlap", 1,
           [](BlockCall& c) {
             c.lo = c.up;
             c.pts_len = -1;
           }},
          {"lower shares a byte with points", 3,
           [](BlockCall& c) {
             c.lo = const_cast<uint8_t*>(c.pts) + c.pts_len - 1;
             c.lo_len = 29;
           }},
          {"upper overlaps state", 3,
           [](BlockCall& c) {
             c.up = c.st + 63;
             c.up_len = 29;
           }},
          {"samples overlap lower", 3, [](BlockCall& c) { c.smp = c.lo + 29; }},
          {"points overlap samples", 3, [](BlockCall& c) { c.pts = c.smp; }},
          {"overlap beats bad state", 3,
           [](BlockCall& c) {
             c.tamper_state();
             c.lo = c.up;
           }},
          {"state at 2^64-65 accepted, then overlap", 3,
           [](BlockCall& c) {
             c.st = fake(kTop - 64);
             c.up = fake(kTop - 100);
             c.up_len = 50;
           }},
          {"reserved field", 4, [](BlockCall& c) { c.tamper_state(); }},
          {"spans ending at 2^64-1 accepted, then bad state", 4,
           [](BlockCall& c) {
             c.tamper_state();
             c.up = fake(kTop - c.up_len);
             c.lo = fake(kTop - 10000 - c.lo_len);
           }},
          {"bad state beats too many points", 4,
           [](BlockCall& c) {
             c.tamper_state();
             c.count = 41;
           }},
          {"one point more than the run has left", 1,
           [](BlockCall& c) {
             c.count = 41;
             c.pts_len = 41 * 29;
           }},
          {"too many beats short buffers", 1,
           [](BlockCall& c) {
             c.count = 41;
             c.smp_len = 0;
           }},
          {"points one byte short", 2, [](BlockCall& c) { c.pts_len -= 1; }},
          {"upper one byte short", 2, [](BlockCall& c) { c.up_len -= 1; }},
          {"lower one byte short", 2, [](BlockCall& c) { c.lo_len -= 1; }},
          {"samples one byte short of 29 S", 2, [](BlockCall& c) { c.smp_len -= 1; }},
          {"samples empty although none due in this block", 2,
           [](BlockCall& c) {
             c.smp = nullptr;
             c.smp_len = 0;
             c.count = 1;
           }},
      },
      &BlockCall::run);
}

// Catches a failed call that leaves a trace in the record, so that the same
// block could not be retried.
TEST(SplitBlock, RetryAfterFailureGivesTheSameResult) {
  BlockCall first, second;
  first.up_len -= 1;
  ASSERT_EQ(first.run(), VOP_STATUS_TOO_SMALL);
  first.up_len += 1;
  ASSERT_EQ(first.run(), VOP_STATUS_OK);
  ASSERT_EQ(second.run(), VOP_STATUS_OK);
  EXPECT_EQ(read_state(first.st), read_state(second.st));
  EXPECT_EQ(first.lower.prefix(30 * kRec), second.lower.prefix(30 * kRec));
  EXPECT_EQ(first.upper.prefix(30 * kRec), second.upper.prefix(30 * kRec));
  EXPECT_EQ(first.samples.prefix(4 * kRec), second.samples.prefix(4 * kRec));
}

// Catches wrong sample positions, a wrong half, or records written out of run order.
TEST(SplitBlock, TenPointExample) {
  std::vector<double> x(10);
  for (int i = 0; i < 10; ++i) x[i] = i;
  const auto pts = make_points(x);
  const SplitResult r = stream_split(pts, 3, 0, 5.0, {10});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.samples, records(pts, {1, 5, 8}));
  EXPECT_EQ(r.lower, records(pts, {0, 2, 3, 4}));
  EXPECT_EQ(r.upper, records(pts, {6, 7, 9}));
  EXPECT_EQ(read_state(r.state.data()), (State{10, 10, kTop, 4, 3, 3, 3, 0, 0, std::bit_cast<uint64_t>(5.0)}));
}

// Catches a tie, NaN or infinity sent to the wrong half, and a copy that
// converts fields instead of moving the record.
TEST(SplitBlock, TiesNaNsAndInfinities) {
  const double payload_nan = std::bit_cast<double>(0xfff0000000000abcull);
  struct Case {
    const char* name;
    double split;
    std::vector<double> coord;
    std::vector<uint64_t> lower, upper;
  } cases[] = {
      {"zero ties alternate", 0.0, {0.0, -0.0, 0.0, 0.0}, {0, 2}, {1, 3}},
      {"negative zero split", -0.0, {0.0, 0.0, -1.0, 0.0}, {0, 2}, {1, 3}},
      {"ties follow the whole-run counts", 1.0, {0.0, 0.0, 1.0, 1.0, 1.0}, {0, 1, 4}, {2, 3}},
      {"NaN coordinates go up", 0.0, {kNaN, -1.0, payload_nan, 1.0}, {1}, {0, 2, 3}},
      {"NaN split sends all up", kNaN, {-kInf, 0.0, kNaN, kInf}, {}, {0, 1, 2, 3}},
      {"infinities", 1e308, {kInf, -kInf, 1e308, 1e308}, {1, 2}, {0, 3}},
  };
  for (const Case& k : cases) {
    for (uint32_t axis : {0u, 2u}) {
      const auto pts = make_points(k.coord, axis);
      const SplitResult r = stream_split(pts, 0, axis, k.split, {static_cast<uint32_t>(k.coord.size())});
      ASSERT_EQ(r.status, 0) << k.name;
      EXPECT_EQ(r.lower, records(pts, k.lower)) << k.name << " axis " << axis;
      EXPECT_EQ(r.upper, records(pts, k.upper)) << k.name << " axis " << axis;
    }
  }
}

// Catches a wrong schedule at the ends: no samples, all samples, an empty
// run, and the largest block.
TEST(SplitBlock, ScheduleEdges) {
  std::vector<double> c(16384);
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<double>((i * 2654435761u) % 1000);
  const auto pts = make_points(c);

  // S = 0 with a null sample array.
  uint8_t st[64];
  ASSERT_EQ(vop_init(st, 16384, 0, 0, 500.0), 0);
  std::vector<uint8_t> lo(pts.size()), up(pts.size());
  ASSERT_EQ(vop_block(st, pts.data(), (int32_t)pts.size(), 16384, nullptr, 0, lo.data(), (int32_t)lo.size(), up.data(),
                      (int32_t)up.size()),
            0);
  const State s0 = read_state(st);
  EXPECT_EQ(s0.lower + s0.upper, 16384u);
  EXPECT_EQ(s0.next_sample, kTop);

  // S = N: every point a sample, the halves empty (and may be empty spans).
  const std::vector<uint8_t> few(pts.begin(), pts.begin() + 50 * kRec);
  std::vector<uint8_t> smp(few.size());
  ASSERT_EQ(vop_init(st, 50, 50, 1, 0.0), 0);
  ASSERT_EQ(vop_block(st, few.data(), (int32_t)few.size(), 20, smp.data(), (int32_t)smp.size(), lo.data(), 20 * 29,
                      up.data(), 20 * 29),
            0);
  ASSERT_EQ(vop_block(st, few.data() + 20 * kRec, 30 * 29, 30, smp.data(), (int32_t)smp.size(), lo.data(), 30 * 29,
                      up.data(), 30 * 29),
            0);
  EXPECT_EQ(smp, few);
  EXPECT_EQ(read_state(st), (State{50, 50, kTop, 0, 0, 50, 50, 1, 0, 0}));
  // Finished: count 0 is fine, one more point is not.
  EXPECT_EQ(vop_block(st, nullptr, 0, 0, smp.data(), (int32_t)smp.size(), nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(vop_block(st, few.data(), 29, 1, smp.data(), (int32_t)smp.size(), lo.data(), 29, up.data(), 29), 1);

  // N = 0.
  ASSERT_EQ(vop_init(st, 0, 0, 0, 0.0), 0);
  EXPECT_EQ(vop_block(st, nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(read_state(st), (State{0, 0, kTop, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(vop_block(st, pts.data(), 29, 1, nullptr, 0, lo.data(), 29, up.data(), 29), 1);
}

// Catches a result that depends on where the run is cut into blocks, or that
// disagrees with the rules written out plainly.
TEST(SplitBlock, BlockCutsDoNotMatter) {
  std::mt19937_64 rng(40000);
  std::vector<double> c(40000);
  for (double& v : c) v = static_cast<double>(rng() % 9) - 4.0;  // many exact ties at 0
  for (int k = 0; k < 300; ++k) c[rng() % c.size()] = kNaN;
  const auto pts = make_points(c, 1);
  const SplitResult big = stream_split(pts, 1234, 1, 0.0, {16384, 16384, 7232});
  const SplitResult small = stream_split(pts, 1234, 1, 0.0, std::vector<uint32_t>(40, 1000));
  ASSERT_EQ(big.status, 0);
  ASSERT_EQ(small.status, 0);
  EXPECT_EQ(big.samples, small.samples);
  EXPECT_EQ(big.lower, small.lower);
  EXPECT_EQ(big.upper, small.upper);
  EXPECT_EQ(big.state, small.state);

  const Reference ref = reference_split(40000, 1234, 0.0, [&](uint64_t i) { return c[i]; });
  EXPECT_EQ(big.samples, records(pts, ref.samples));
  EXPECT_EQ(big.lower, records(pts, ref.lower));
  EXPECT_EQ(big.upper, records(pts, ref.upper));
}

// Catches a write past the entries that a call reports, into the excess of
// longer buffers or the guard bytes around them.
TEST(SplitBlock, ExcessBytesUntouched) {
  BlockCall c;
  for (Guarded* g : {&c.samples, &c.lower, &c.upper}) g->snapshot();
  const State before = read_state(c.st);
  ASSERT_EQ(c.run(), 0);
  const State after = read_state(c.st);
  EXPECT_TRUE(c.lower.untouched_beyond((after.lower - before.lower) * kRec));
  EXPECT_TRUE(c.upper.untouched_beyond((after.upper - before.upper) * kRec));
  EXPECT_TRUE(c.state.untouched_beyond(64));
  EXPECT_TRUE(c.samples.untouched_beyond(4 * kRec));
  EXPECT_TRUE(c.points.unchanged());
}
