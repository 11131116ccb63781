// vopi2_validate, vopi2_gather, vopi2_block: windows and strictly increasing ids.
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "split_test_util.hpp"

using namespace split_test;

namespace {

// Exercises the id-taking calls, two of them on a window of 100 records that stand for ids 200 to
// 299. The gather and block tables start from a valid Window, edit a few arguments and compare the
// status; where two things are wrong at once, the status shows which check runs first. An edit can
// swap a pointer or length and leave the guarded buffer in place, which then shows whether a
// failed call wrote. Sequential blocks take their position from the state, so cases that need a
// later start advance it first.
constexpr uint64_t kMaxCount = VOPI_MAX_POINT_COUNT;

std::vector<uint8_t> le64s(const std::vector<uint64_t>& v) {
  std::vector<uint8_t> out(v.size() * 8);
  for (size_t i = 0; i < v.size(); ++i) put_u64(out.data() + 8 * i, v[i]);
  return out;
}

// The window of ids 200 .. 299: 100 records with coordinate (j % 3) on axis 2.
struct Window {
  // samples holds the 3 records that vop_init below asks for, and lower and upper hold 60 ids
  // each. The buffers stand before the pointers into them because members are initialised in
  // declaration order.
  Guarded points{100 * kRec}, ids{8 * 8}, out{60 * kRec}, samples{3 * kRec}, lower{60 * 8}, upper{60 * 8}, state{64};
  const uint8_t* pts = points.data();
  uint64_t pts_len = 100 * kRec, pc = 100;
  int64_t base = 200;
  const uint8_t* id = ids.data();
  int32_t id_len = 3 * 8;
  uint32_t count = 3, mode = VOPI_MODE_LISTED;
  int64_t first = 0;
  uint8_t *o = out.data(), *smp = samples.data(), *lo = lower.data(), *up = upper.data(), *st = state.data();
  int32_t o_len = out.len(), smp_len = samples.len(), lo_len = lower.len(), up_len = upper.len();
  Window() {
    std::vector<double> c(100);
    // With the split at 1.0, the coordinates 0, 1 and 2 lie below it, tie with it and lie above
    // it.
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<double>(i % 3);
    points.fill_from(make_points(c, 2));
    set_ids({205, 210, 299});
    // A run of 400 positions whose ids are positions: the window holds 200 .. 299.
    EXPECT_EQ(vop_init(state.data(), 400, 3, 2, 1.0), 0);
    state.snapshot();
  }
  // Keeps the list, its byte length and count in step, so a case that wants them to disagree must
  // edit them after this call. There is room for 8 ids.
  void set_ids(const std::vector<uint64_t>& v) {
    ids.fill_from(le64s(v));
    id_len = static_cast<int32_t>(8 * v.size());
    count = static_cast<uint32_t>(v.size());
  }
  void sequential(int64_t first_id, uint32_t n) {
    mode = VOPI_MODE_SEQUENTIAL;
    id = nullptr;
    id_len = 0;
    first = first_id;
    count = n;
  }
  // Moves the state on to `processed` by sequential blocks over a big enough window.
  void advance_to(uint32_t processed) {
    // The window below covers ids 0 to processed - 1, so the state must still be at position 0.
    // Zeroed records have coordinate 0.0, below the split, and go lower unless sampled.
    std::vector<uint8_t> p(size_t{processed} * kRec), l(processed * 8), u(processed * 8);
    // A failed ASSERT_EQ returns from this function alone; the case that called it carries on.
    ASSERT_EQ(vopi2_block(st, p.data(), p.size(), processed, 0, nullptr, 0, processed, VOPI_MODE_SEQUENTIAL, smp,
                          smp_len, l.data(), (int32_t)l.size(), u.data(), (int32_t)u.size()),
              0);
    // The setup itself changes the state and may change the samples. Without new snapshots,
    // nothing_written would blame that on the call under test.
    state.snapshot();
    samples.snapshot();
  }
  int32_t gather() { return vopi2_gather(pts, pts_len, pc, base, id, id_len, count, mode, first, o, o_len); }
  int32_t block() {
    return vopi2_block(st, pts, pts_len, pc, base, id, id_len, count, mode, smp, smp_len, lo, lo_len, up, up_len);
  }
  bool nothing_written() const {
    for (const Guarded* g : {&points, &ids, &out, &samples, &lower, &upper, &state})
      if (!g->unchanged()) return false;
    return true;
  }
};

}  // namespace

// Catches an id list accepted out of range or out of order, or a limit check missing.
TEST(SplitGlobal, Validate) {
  const auto ids = le64s({0, 1, 5});
  const auto twice = le64s({1, 1});
  struct Case {
    const char* name;
    // The fake addresses cannot be read, so those cases must end in status 1 or 2 before an id is
    // loaded.
    const uint8_t* ids;
    int32_t bytes;
    // Checked against its maximum before the length: 8388609 gives 1 and 8388608 gives 2, though
    // 24 bytes are too short for both. A list longer than count needs is accepted.
    uint32_t count;
    uint64_t limit;
    int32_t status;
  } cases[] = {
      {"0 1 5 below 6", ids.data(), 24, 3, 6, 0},
      {"5 not below 5", ids.data(), 24, 3, 5, 5},
      {"repeat", twice.data(), 16, 2, 10, 5},
      {"count 0 with null", nullptr, 0, 0, 0, 0},
      {"negative length", ids.data(), -1, 0, 6, 1},
      {"null with bytes", nullptr, 8, 0, 6, 1},
      {"end at 2^64", fake(kTop - 7), 8, 0, 6, 1},
      {"end at 2^64 - 1 accepted, then short", fake(kTop - 8), 8, 2, 6, 2},
      {"count 8388609", ids.data(), 24, 8388609, 6, 1},
      {"count 8388608 passes, then short", ids.data(), 24, 8388608, 6, 2},
      {"limit above the maximum", ids.data(), 24, 3, kMaxCount + 1, 1},
      {"limit at the maximum", ids.data(), 24, 3, kMaxCount, 0},
      {"one byte short", ids.data(), 23, 3, 6, 2},
      {"first id only", ids.data(), 24, 1, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(vopi2_validate(c.ids, c.bytes, c.count, c.limit), c.status) << c.name;
}

// Catches a gather check out of order or missing, and a failed gather that writes.
TEST(SplitGlobal, GatherValidation) {
  // The overlap case starts at the last byte of points, 100 * 29 - 1 = 2899, so a single shared
  // byte is enough for status 3. A base of kMaxCount - 100 just fits, so that call gets as far as
  // the ids and gives 5, not 1.
  run_table(
      {
          {"listed 205 210 299", 0, [](Window&) {}},
          {"listed 199", 5,
           [](Window& w) {
             w.set_ids({199, 205});
           }},
          {"listed 300", 5,
           [](Window& w) {
             w.set_ids({205, 300});
           }},
          {"listed repeat", 5,
           [](Window& w) {
             w.set_ids({205, 205});
           }},
          {"listed descending", 5,
           [](Window& w) {
             w.set_ids({210, 205});
           }},
          {"listed first_id not 0", 1, [](Window& w) { w.first = 200; }},
          {"listed ids one byte short", 2, [](Window& w) { w.id_len -= 1; }},
          {"listed out one byte short", 2, [](Window& w) { w.o_len = 3 * 29 - 1; }},
          {"sequential 250 + 50", 0, [](Window& w) { w.sequential(250, 50); }},
          {"sequential 251 + 50", 1, [](Window& w) { w.sequential(251, 50); }},
          {"sequential 199", 1, [](Window& w) { w.sequential(199, 1); }},
          {"sequential far past the window", 1, [](Window& w) { w.sequential(INT64_MAX, 0); }},
          {"sequential with a non-null list of length 0", 1,
           [](Window& w) {
             // sequential() clears id, so the pointer has to be set after it. A non-null pointer
             // gives status 1 even at length 0.
             w.sequential(250, 5);
             w.id = w.ids.data();
           }},
          {"sequential out one byte short", 2,
           [](Window& w) {
             w.sequential(250, 50);
             w.o_len = 50 * 29 - 1;
           }},
          {"base_id -1", 1, [](Window& w) { w.base = -1; }},
          {"base_id + point_count one above the maximum", 1, [](Window& w) { w.base = kMaxCount - 99; }},
          {"base_id + point_count at the maximum, ids then outside", 5, [](Window& w) { w.base = kMaxCount - 100; }},
          {"points_bytes one more than 29 point_count", 1, [](Window& w) { w.pts_len += 1; }},
          {"mode 2", 1, [](Window& w) { w.mode = 2; }},
          {"count 8388609", 1, [](Window& w) { w.count = 8388609; }},
          {"out overlaps points", 3, [](Window& w) { w.o = const_cast<uint8_t*>(w.pts) + 2899; }},
      },
      &Window::gather);
}

// Catches ids translated by the wrong base, or a sequential gather from the wrong record.
TEST(SplitGlobal, GatherCopies) {
  Window w;
  const auto pts = w.points.prefix(100 * kRec);
  ASSERT_EQ(w.gather(), 0);
  // An id minus the base of 200 is the record number: 205, 210 and 299 become 5, 10 and 99.
  EXPECT_EQ(w.out.prefix(3 * kRec), records(pts, {5, 10, 99}));
  EXPECT_TRUE(w.out.untouched_beyond(3 * kRec));
  Window q;
  q.sequential(250, 50);
  ASSERT_EQ(q.gather(), 0);
  std::vector<uint64_t> tail(50);
  for (uint64_t j = 0; j < 50; ++j) tail[j] = 50 + j;
  EXPECT_EQ(q.out.prefix(50 * kRec), records(pts, tail));
}

// Catches a block check out of order or missing, and a failed block call that writes.
TEST(SplitGlobal, BlockValidation) {
  run_table(
      {
          {"listed valid", 0, [](Window&) {}},
          {"listed bad last id", 5,
           [](Window& w) {
             // The first two ids are good and the third is one past the window, so a call that
             // wrote while still checking would leave output behind.
             w.set_ids({205, 210, 300});
           }},
          {"listed descending", 5,
           [](Window& w) {
             w.set_ids({210, 205});
           }},
          {"listed ids short", 2, [](Window& w) { w.id_len -= 1; }},
          {"short halves beat bad ids", 2,
           [](Window& w) {
             w.set_ids({210, 205});
             // Room for one id where two are needed, on top of the wrong order: lengths are
             // checked first, hence 2 and not 5.
             w.lo_len = 8;
           }},
          {"samples one byte short", 2, [](Window& w) { w.smp_len -= 1; }},
          {"sequential below base_id", 1, [](Window& w) { w.sequential(0, 60); }},
          {"sequential 150 + 60 starts below the window", 1,
           [](Window& w) {
             // Positions 150 to 209 reach into the window, but the start lies below 200.
             w.advance_to(150);
             w.sequential(0, 60);
           }},
          {"sequential 200 + 60 inside", 0,
           [](Window& w) {
             w.advance_to(200);
             w.sequential(0, 60);
           }},
          {"sequential 250 + 51 leaves the window", 1,
           [](Window& w) {
             w.advance_to(250);
             w.sequential(0, 51);
             // Exactly enough for 51 ids, so the length is not what fails: positions 250 to 300
             // end one past the window.
             w.lo_len = w.up_len = 51 * 8;
           }},
          {"sequential with a non-null list of length 0", 1,
           [](Window& w) {
             w.advance_to(200);
             w.sequential(0, 5);
             w.id = w.ids.data();
           }},
          {"state null", 1, [](Window& w) { w.st = nullptr; }},
          {"state at 2^64-64", 1, [](Window& w) { w.st = fake(kTop - 63); }},
          {"count 16385", 1, [](Window& w) { w.count = 16385; }},
          {"mode 2", 1, [](Window& w) { w.mode = 2; }},
          {"base_id -1", 1, [](Window& w) { w.base = -1; }},
          {"base_id + point_count one above the maximum", 1, [](Window& w) { w.base = kMaxCount - 99; }},
          {"points_bytes one more than 29 point_count", 1, [](Window& w) { w.pts_len += 1; }},
          {"ids overlap lower", 3, [](Window& w) { w.id = w.lo; }},
          {"bad state", 4,
           [](Window& w) {
             w.state.data()[52] = 7;
             // Makes the altered state the baseline, since the failed call must leave even a bad
             // state as it was.
             w.state.snapshot();
           }},
          {"more points than the run has left", 1,
           [](Window& w) {
             // One of the 400 positions is left, so a block of 2 is too many, although the list is
             // long enough.
             w.advance_to(399);
             w.count = 2;
           }},
          {"count 0", 0, [](Window& w) { w.count = 0; }},
      },
      &Window::block);
}

// Catches a block call that compares ids across calls (it must not), while
// the validator of the joined list does catch the order break.
TEST(SplitGlobal, OrderAcrossBlocksIsTheValidatorsJob) {
  Window w;
  w.set_ids({230, 250});
  ASSERT_EQ(w.block(), 0);
  // 240 is below the 250 of the first block, but each call sees a rising list of its own.
  w.set_ids({240, 260});
  ASSERT_EQ(w.block(), 0);
  const auto joined = le64s({230, 250, 240, 260});
  EXPECT_EQ(vopi2_validate(joined.data(), 32, 4, 300), VOP_STATUS_BAD_INDEX);
  // The halves hold global ids, and the tie rule runs on the whole run's
  // counts: 230 (coordinate 0) went lower and 250 (2) upper, so 240 (a tie
  // at 1) goes lower, as does 260 (0).
  EXPECT_EQ(get_u64(w.lower.data()), 240u);
  EXPECT_EQ(get_u64(w.lower.data() + 8), 260u);
  // The counts, unlike the halves, cover both blocks. They add up to 4, so none of these four
  // positions was taken as a sample.
  EXPECT_EQ(read_state(w.st).lower, 3u);
  EXPECT_EQ(read_state(w.st).upper, 1u);
}
