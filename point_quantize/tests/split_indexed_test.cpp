// vopi_gather, vopi_block, vopi_memory: validation order and index rules.
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "split_test_util.hpp"

using namespace split_test;

namespace {

// Runs the three indexed split calls on one prepared set of buffers and arguments. A table row
// pairs an expected status with a small change to those arguments, and run_table receives the rows
// with the wrapper that makes the call. The statuses are 0 for success, 1 for a bad argument, 2
// for a short buffer, 3 for overlap, 4 for a bad state record and 5 for an index out of range. A
// row with two faults shows which check comes first. The other tests compare copied records and
// returned indices with lists worked out by hand.
constexpr uint64_t kMaxCount = VOPI_MAX_POINT_COUNT;

std::vector<uint8_t> le64s(const std::vector<uint64_t>& v) {
  std::vector<uint8_t> out(v.size() * 8);
  for (size_t i = 0; i < v.size(); ++i) put_u64(out.data() + 8 * i, v[i]);
  return out;
}

// Reads n entries of 8 bytes, so p must have 8 n bytes behind it; the in-memory test uses it
// because vopi_memory returns its halves as indices, not records.
std::vector<uint64_t> u64s(const uint8_t* p, size_t n) {
  std::vector<uint64_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = get_u64(p + 8 * i);
  return v;
}

// Shared guarded buffers of the indexed calls: 20 points with coordinate
// i % 4 on axis 0, an index list of 10 entries.
struct Indexed {
  // The buffers stand before the pointers and lengths because members are initialised in
  // declaration order and those fields read data() and len().
  Guarded points{20 * kRec}, indices{10 * 8}, out{10 * kRec}, samples{2 * kRec}, lower{10 * 8}, upper{10 * 8},
      halves{10 * 8}, state{64};
  const uint8_t* pts = points.data();
  uint64_t pts_len = 20 * kRec, pc = 20;
  const uint8_t* idx = indices.data();
  int32_t idx_len = indices.len();
  // Gather and block take count; the in-memory call takes n instead.
  uint32_t count = 10, mode = VOPI_MODE_LISTED;
  uint8_t *o = out.data(), *smp = samples.data(), *lo = lower.data(), *up = upper.data(), *hv = halves.data(),
          *st = state.data();
  int32_t o_len = out.len(), smp_len = samples.len(), lo_len = lower.len(), up_len = upper.len(), hv_len = halves.len();
  // Both match the vop_init call below. A listed in-memory case must lower n to 10, as 12 entries
  // need 96 bytes and the list has 80. In sequential mode 12 fits, and halves is then exactly
  // full: 8 * (12 - 2) = 80.
  uint32_t n = 12, s = 2;
  Indexed() {
    std::vector<double> c(20);
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<double>(i % 4);
    points.fill_from(make_points(c));
    // 19 is the largest valid index for 20 points, and 7 stands twice because a list may repeat a
    // point.
    indices.fill_from(le64s({3, 19, 0, 7, 7, 2, 11, 5, 1, 4}));
    EXPECT_EQ(vop_init(state.data(), 12, 2, 0, 1.5), 0);
    // Makes the fresh record the content that unchanged() compares with; without it, the bytes
    // from vop_init would count as a write.
    state.snapshot();
  }
  void sequential() {
    mode = VOPI_MODE_SEQUENTIAL;
    // Sequential mode wants a null list, not merely an empty one, so pointer and length are
    // cleared together.
    idx = nullptr;
    idx_len = 0;
  }
  void last_index_bad() {
    // 20 is the first index out of range. It sits in the last slot, so a call that tested each
    // index just before copying would already have written nine entries.
    put_u64(indices.data() + 8 * 9, 20);
    indices.snapshot();
  }
  void tamper_state() {
    // The first sample of N 12, S 2 is floor(12 * 1 / 4) = 3, and flipping the lowest bit turns it
    // into 2.
    state.data()[16] ^= 1;  // next_sample off by one
    state.snapshot();
  }
  int32_t gather() { return vopi_gather(pts, pts_len, pc, idx, idx_len, count, mode, o, o_len); }
  int32_t block() {
    // Axis and split value are not passed here: they come from the state record, unlike in
    // memory() below.
    return vopi_block(st, pts, pts_len, pc, idx, idx_len, count, mode, smp, smp_len, lo, lo_len, up, up_len);
  }
  int32_t memory() {
    return vopi_memory(pts, pts_len, pc, idx, idx_len, n, mode, s, 0, 1.5, smp, smp_len, hv, hv_len, st);
  }
  bool nothing_written() const {
    // Goes over the buffers, inputs included, and not over the argument pointers, so a write is
    // still seen when a case has pointed one argument into another's buffer.
    for (const Guarded* g : {&points, &indices, &out, &samples, &lower, &upper, &halves, &state})
      if (!g->unchanged()) return false;
    return true;
  }
};

}  // namespace

// Catches a gather check out of order or missing, and a failed gather that writes.
TEST(SplitIndexed, GatherValidation) {
  run_table(
      {
          {"listed valid", 0, [](Indexed&) {}},
          {"sequential valid", 0, [](Indexed& c) { c.sequential(); }},
          {"count 8388609", 1, [](Indexed& c) { c.count = 8388609; }},
          {"count 8388608 passes the limit, then too small", 2, [](Indexed& c) { c.count = 8388608; }},
          {"mode 2", 1, [](Indexed& c) { c.mode = 2; }},
          {"point_count above the maximum", 1,
           [](Indexed& c) {
             c.pc = kMaxCount + 1;
             // Keeps the length at 29 bytes a point. Otherwise the size mismatch would also give
             // status 1 and hide a missing limit.
             c.pts_len = c.pc * 29;
           }},
          {"points_bytes one more than 29 point_count", 1, [](Indexed& c) { c.pts_len += 1; }},
          {"points_bytes one less", 1, [](Indexed& c) { c.pts_len -= 1; }},
          {"points null", 1, [](Indexed& c) { c.pts = nullptr; }},
          {"points end at 2^64", 1, [](Indexed& c) { c.pts = fake(kTop - c.pts_len + 1); }},
          {"out length negative", 1, [](Indexed& c) { c.o_len = -1; }},
          {"out overlaps indices", 3, [](Indexed& c) { c.o = const_cast<uint8_t*>(c.idx) + 79; }},
          {"listed, indices one byte short", 2, [](Indexed& c) { c.idx_len -= 1; }},
          {"listed, out one byte short", 2, [](Indexed& c) { c.o_len -= 1; }},
          {"listed, short beats bad index", 2,
           [](Indexed& c) {
             c.last_index_bad();
             // Two faults at once: the bad index alone would give 5, so status 2 proves that
             // lengths are tested first.
             c.o_len -= 1;
           }},
          {"listed, last index equals point_count", 5, [](Indexed& c) { c.last_index_bad(); }},
          {"listed, count 0 returns before the index test", 0,
           [](Indexed& c) {
             c.last_index_bad();
             // With no entries to process the list is not examined, so the bad index in it does no
             // harm.
             c.count = 0;
           }},
          {"sequential with a non-null list of length 0", 1,
           [](Indexed& c) {
             c.sequential();
             c.idx = c.indices.data();
           }},
          {"sequential, point_count below count", 1,
           [](Indexed& c) {
             c.sequential();
             c.count = 21;
             // Claims room for all 21 records, so that a short out buffer is not a second fault in
             // this case.
             c.o_len = 21 * 29;
           }},
          {"sequential, out one byte short", 2,
           [](Indexed& c) {
             c.sequential();
             c.o_len -= 1;
           }},
          {"sequential, count 0", 0,
           [](Indexed& c) {
             c.sequential();
             c.count = 0;
           }},
      },
      &Indexed::gather);
}

// Catches a gather that copies the wrong records or touches out beyond them.
TEST(SplitIndexed, GatherCopies) {
  Indexed c;
  const auto pts = c.points.prefix(20 * kRec);
  ASSERT_EQ(c.gather(), 0);
  // Output slot k holds the record named by entry k, so record 7 appears twice in a row.
  EXPECT_EQ(c.out.prefix(10 * kRec), records(pts, {3, 19, 0, 7, 7, 2, 11, 5, 1, 4}));
  Indexed q;
  q.sequential();
  // Six records in a buffer for ten leave four slots in which a copy that runs on would show.
  q.count = 6;
  ASSERT_EQ(q.gather(), 0);
  EXPECT_EQ(q.out.prefix(6 * kRec), records(pts, {0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(q.out.untouched_beyond(6 * kRec));
  for (uint32_t mode : {0u, 1u}) {
    Indexed z;
    // The loop value is only a switch: at 0 the listed setup of the constructor stays.
    if (mode) z.sequential();
    z.count = 0;
    ASSERT_EQ(z.gather(), 0);
    // Even a successful call must leave out alone when count is 0.
    EXPECT_TRUE(z.nothing_written());
  }
}

// Catches a block check out of order or missing, and a failed block call that writes.
TEST(SplitIndexed, BlockValidation) {
  run_table(
      {
          {"listed valid", 0, [](Indexed&) {}},
          {"sequential valid, total = point_count", 0,
           [](Indexed& c) {
             c.sequential();
             // The run total is 12, so 12 points are the fewest that sequential mode accepts.
             c.pc = 12;
             c.pts_len = 12 * 29;
           }},
          {"state null", 1, [](Indexed& c) { c.st = nullptr; }},
          {"state at 2^64-64", 1, [](Indexed& c) { c.st = fake(kTop - 63); }},
          {"count 16385", 1, [](Indexed& c) { c.count = 16385; }},
          {"mode 2", 1, [](Indexed& c) { c.mode = 2; }},
          {"points_bytes one more than 29 point_count", 1, [](Indexed& c) { c.pts_len += 1; }},
          {"lower span wraps", 1, [](Indexed& c) { c.lo = fake(kTop - 5); }},
          {"upper overlaps state", 3, [](Indexed& c) { c.up = c.st + 60; }},
          {"indices overlap points", 3, [](Indexed& c) { c.idx = c.pts + 8; }},
          {"overlap beats bad state", 3,
           [](Indexed& c) {
             c.tamper_state();
             // The damaged record alone would give 4; status 3 shows that overlap is tested before
             // the record is checked.
             c.lo = c.up;
           }},
          {"bad state", 4, [](Indexed& c) { c.tamper_state(); }},
          {"bad state beats mode checks", 4,
           [](Indexed& c) {
             c.tamper_state();
             c.sequential();
             // The non-null list alone would give 1, so the state record is checked before the
             // mode rules.
             c.idx = c.indices.data();
           }},
          {"more points than the run has left", 1, [](Indexed& c) { c.count = 13; }},
          {"sequential with a non-null list of length 0", 1,
           [](Indexed& c) {
             c.sequential();
             c.idx = c.indices.data();
           }},
          {"sequential, total above point_count", 1,
           [](Indexed& c) {
             c.sequential();
             // The block needs only points 0 to 9, yet 11 points are refused: sequential mode
             // compares point_count with the total of the whole run, 12.
             c.pc = 11;
             c.pts_len = 11 * 29;
           }},
          {"listed, indices one byte short", 2, [](Indexed& c) { c.idx_len -= 1; }},
          {"samples one byte short", 2, [](Indexed& c) { c.smp_len -= 1; }},
          {"lower one byte short", 2, [](Indexed& c) { c.lo_len -= 1; }},
          {"upper one byte short", 2, [](Indexed& c) { c.up_len -= 1; }},
          {"short beats bad index", 2,
           [](Indexed& c) {
             c.last_index_bad();
             c.up_len -= 1;
           }},
          {"listed, last index equals point_count", 5, [](Indexed& c) { c.last_index_bad(); }},
          {"listed, bad index at the sample position 3", 5,
           [](Indexed& c) {
             // Position 3 is the first sample of N 12, S 2. Its record goes to samples and not to
             // a half, but its index needs the same test.
             put_u64(c.indices.data() + 8 * 3, 20);
             c.indices.snapshot();
           }},
          {"count 0", 0, [](Indexed& c) { c.count = 0; }},
      },
      &Indexed::block);
}

// Catches an in-memory check out of order or missing, and a failed call that writes.
TEST(SplitIndexed, MemoryValidation) {
  run_table(
      {
          {"listed valid", 0, [](Indexed& c) { c.n = 10; }},
          {"sequential valid", 0, [](Indexed& c) { c.sequential(); }},
          {"state null", 1, [](Indexed& c) { c.st = nullptr; }},
          {"N 8388609", 1, [](Indexed& c) { c.n = 8388609; }},
          {"N 8388608 passes the limit, then too small", 2, [](Indexed& c) { c.n = 8388608; }},
          {"S 32768", 1,
           [](Indexed& c) {
             c.s = 32768;
             // Keeps S below N; with n at 12 the S above N rule would give the same status 1.
             c.n = 40000;
           }},
          {"S above N", 1, [](Indexed& c) { c.n = 1; }},
          {"mode 2", 1, [](Indexed& c) { c.mode = 2; }},
          {"points_bytes one more than 29 point_count", 1, [](Indexed& c) { c.pts_len += 1; }},
          {"state at 2^64-64", 1, [](Indexed& c) { c.st = fake(kTop - 63); }},
          {"halves overlap samples", 3, [](Indexed& c) { c.hv = c.smp + 1; }},
          {"state inside points", 3, [](Indexed& c) { c.st = const_cast<uint8_t*>(c.pts); }},
          {"sequential with a non-null list of length 0", 1,
           [](Indexed& c) {
             c.sequential();
             c.idx = c.indices.data();
           }},
          {"sequential, point_count below N", 1,
           [](Indexed& c) {
             c.sequential();
             c.pc = 11;
             c.pts_len = 11 * 29;
           }},
          {"listed, indices short of 8 N", 2, [](Indexed&) {}},  // n = 12 entries, list holds 10
          {"samples one byte short", 2,
           [](Indexed& c) {
             // Lets the list fit, so that the samples buffer is the only short one.
             c.n = 10;
             c.smp_len -= 1;
           }},
          {"halves one byte short of 8 (N - S)", 2,
           [](Indexed& c) {
             c.n = 10;
             // Set outright because the buffer is larger than needed: 8 * (10 - 2) = 64 bytes are
             // required of 80, and taking one off would still pass.
             c.hv_len = 8 * 8 - 1;
           }},
          {"listed, last index equals point_count", 5,
           [](Indexed& c) {
             c.n = 10;
             c.last_index_bad();
           }},
          // The index test runs inside the counting pass: a bad index must
          // be caught before its record is read, and before any write.
          {"listed, first index 2^64-1", 5,
           [](Indexed& c) {
             c.n = 10;
             // The largest index catches wrapping arithmetic: index + 1 becomes 0, and index * 29
             // becomes -29, an offset just before the points.
             put_u64(c.indices.data(), kTop);
             c.indices.snapshot();
           }},
          {"listed, no points at all", 5,
           [](Indexed& c) {
             c.n = 10;
             c.pts = nullptr;
             c.pts_len = 0;
             // Null with length 0 is a valid span and matches 29 * 0, so the call gets as far as
             // the index test, where no index can be in range.
             c.pc = 0;
           }},
          // Run position 2 is the first sample of N 10, S 2: the counting
          // pass copies nothing there, yet must still test its index.
          {"listed, bad index at a sample position", 5,
           [](Indexed& c) {
             c.n = 10;
             put_u64(c.indices.data() + 8 * 2, 20);
             c.indices.snapshot();
           }},
      },
      &Indexed::memory);
}

// Catches a sequential in-memory split whose halves differ from the worked example.
TEST(SplitIndexed, TenPointExampleSequential) {
  std::vector<double> x(10);
  // Each coordinate equals its index, so the expected lists can be read as coordinates.
  for (int i = 0; i < 10; ++i) x[i] = i;
  const auto pts = make_points(x);
  std::vector<uint8_t> smp(3 * kRec), hv(7 * 8), st(64);
  ASSERT_EQ(vopi_memory(pts.data(), pts.size(), 10, nullptr, 0, 10, VOPI_MODE_SEQUENTIAL, 3, 0, 5.0, smp.data(),
                        (int32_t)smp.size(), hv.data(), (int32_t)hv.size(), st.data()),
            0);
  // The lower half comes first, 0 2 3 4, and the upper half follows directly, 6 7 9. Samples are
  // at floor(10 * (2t + 1) / 6) = 1, 5, 8; point 5 would tie with the split, but as a sample it
  // joins neither half.
  EXPECT_EQ(u64s(hv.data(), 7), (std::vector<uint64_t>{0, 2, 3, 4, 6, 7, 9}));
  EXPECT_EQ(smp, records(pts, {1, 5, 8}));
  // In order: total, processed, next sample, lower count, upper count, S, samples taken, axis,
  // reserved, split bits. kTop means that no sample is left.
  EXPECT_EQ(read_state(st.data()), (State{10, 10, kTop, 4, 3, 3, 3, 0, 0, std::bit_cast<uint64_t>(5.0)}));
}
