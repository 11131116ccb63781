// The sample schedule, the state invariants and vop_init.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "split_state.hpp"
#include "split_test_util.hpp"

using namespace vorda::split;
using namespace split_test;

// Catches a schedule that differs from floor(N(2t+1)/(2S)), above all where
// N·(2t+1) overflows 64 bits.
TEST(SplitSchedule, MatchesThePlainFormula) {
  // floor(10 * 1 / 6) = 1, floor(10 * 3 / 6) = 5 and floor(10 * 5 / 6) = 8; for N 7, S 2 the
  // quotients are 7 / 4 and 21 / 4.
  EXPECT_EQ(sample_position(10, 3, 0), 1u);
  EXPECT_EQ(sample_position(10, 3, 1), 5u);
  EXPECT_EQ(sample_position(10, 3, 2), 8u);
  EXPECT_EQ(sample_position(7, 2, 0), 1u);
  EXPECT_EQ(sample_position(7, 2, 1), 5u);
  std::mt19937_64 rng(7);
  // The last value is the largest total a signed 64-bit field can hold; times 2t + 1 it soon
  // exceeds 64 bits.
  const uint64_t big_n[] = {32767, 32768, 1000003, (1ull << 40) + 12345, (1ull << 63) - 1};
  for (uint64_t n : big_n) {
    for (uint32_t s : {1u, 2u, 3u, 1000u, 32766u, 32767u}) {
      if (s > n) continue;
      uint64_t prev = 0;
      for (uint32_t t = 0; t < s; ++t) {
        const uint64_t p = sample_position(n, s, t);
        ASSERT_EQ(p, plain_position(n, s, t)) << n << " " << s << " " << t;
        // Positions must rise strictly, or one point would be due as two samples.
        ASSERT_TRUE(t == 0 || p > prev);
        prev = p;
      }
      EXPECT_LE(prev, n - 1);
    }
  }
  for (int k = 0; k < 20000; ++k) {
    const uint32_t s = 1 + static_cast<uint32_t>(rng() % 32767);
    // The random shift of 0 to 63 bits spreads N over all magnitudes instead of leaving nearly all
    // values huge.
    const uint64_t n = s + (rng() >> (rng() % 64));
    if (n > (1ull << 63) - 1) continue;
    const uint32_t t = static_cast<uint32_t>(rng() % s);
    ASSERT_EQ(sample_position(n, s, t), plain_position(n, s, t)) << n << " " << s << " " << t;
  }
  // N = S: every position is a sample.
  for (uint32_t t = 0; t < 100; ++t) EXPECT_EQ(next_sample_after(100, 100, t), t);
  // Once all S samples are taken there is no next position, and the marker stands in for it.
  EXPECT_EQ(next_sample_after(100, 100, 100), kNoSample);
}

namespace {
// A record in the middle of a run: N 1000, S 10, 205 positions consumed.
SplitState mid_run() {
  SplitState s = start_state(1000, 10, 1, std::bit_cast<uint64_t>(2.5));
  s.processed = 205;
  s.samples_taken = 2;                           // positions 50 and 150 lie below 205
  s.next_sample = sample_position(1000, 10, 2);  // 250
  // The counts must add up: 100 lower + 103 upper + 2 samples = 205 processed. Cases below change
  // several fields together to keep this sum true, so that another rule has to refuse the record.
  s.lower_count = 100;
  s.upper_count = 103;
  return s;
}
}  // namespace

// Catches an invariant of the state record that is not enforced, so that a
// tampered record could drive writes past the caller's buffers.
TEST(SplitStateOk, RefusesEveryBrokenInvariant) {
  // The untouched records have to pass first; otherwise the refusals below would prove nothing.
  ASSERT_TRUE(state_ok(mid_run()));
  ASSERT_TRUE(state_ok(start_state(0, 0, 2, 0)));
  SplitState done = start_state(10, 10, 0, 0);
  done.processed = 10;
  done.samples_taken = 10;
  done.next_sample = kNoSample;
  ASSERT_TRUE(state_ok(done));

  struct Case {
    const char* name;
    void (*tamper)(SplitState&);
  } cases[] = {
      {"S 32768", [](SplitState& s) { s.sample_count = 32768; }},
      {"total negative", [](SplitState& s) { s.total = -1; }},
      {"total below S",
       [](SplitState& s) {
         s.total = 9;
         s.processed = 5;
       }},
      {"axis 3", [](SplitState& s) { s.axis = 3; }},
      {"reserved", [](SplitState& s) { s.reserved = 1; }},
      {"processed negative", [](SplitState& s) { s.processed = -1; }},
      {"processed past total",
       [](SplitState& s) {
         s.processed = 1001;
         // 100 + 899 + 2 = 1001, so the sum still agrees with processed although the total of 1000
         // is exceeded.
         s.upper_count = 899;
       }},
      {"taken above S", [](SplitState& s) { s.samples_taken = 11; }},
      {"taken above processed",
       [](SplitState& s) {
         s.processed = 1;
         s.lower_count = 0;
         s.upper_count = 0;
       }},
      {"lower negative",
       [](SplitState& s) {
         s.lower_count = -1;
         // -1 + 204 + 2 = 205: the sum is right, so only a test of the sign can refuse this.
         s.upper_count = 204;
       }},
      {"upper negative",
       [](SplitState& s) {
         s.upper_count = -1;
         s.lower_count = 204;
       }},
      {"sum short", [](SplitState& s) { s.upper_count -= 1; }},
      {"sum long", [](SplitState& s) { s.lower_count += 1; }},
      {"sum wraps",
       [](SplitState& s) {
         s.lower_count = INT64_MAX;
         // Neither count is negative, but with the 2 samples they add up to 2^64 - 1, which a
         // signed 64-bit sum cannot hold.
         s.upper_count = INT64_MAX - 1;
       }},
      {"sample behind",
       [](SplitState& s) {
         s.samples_taken = 3;
         // 350 is the right position for t = 3 and the sum still holds, 100 + 102 + 3. The fault
         // is that the third sample, at 250, counts as taken when only 205 positions are
         // processed.
         s.next_sample = 350;
         s.upper_count -= 1;
       }},
      {"next_sample minus one", [](SplitState& s) { s.next_sample -= 1; }},
      {"next_sample plus one", [](SplitState& s) { s.next_sample += 1; }},
      {"next_sample none while due", [](SplitState& s) { s.next_sample = kNoSample; }},
      {"next_sample behind processed",
       [](SplitState& s) {
         s.processed = 251;
         // The sum holds, 100 + 149 + 2 = 251, but position 250 has been passed without its sample
         // being taken.
         s.upper_count = 149;
       }},
  };
  for (const Case& c : cases) {
    SplitState s = mid_run();
    c.tamper(s);
    EXPECT_FALSE(state_ok(s)) << c.name;
  }
  SplitState finished_with_next = done;
  // With all 10 samples taken only the marker is valid, not even the position just past the end.
  finished_with_next.next_sample = 10;
  EXPECT_FALSE(state_ok(finished_with_next));
}

// Catches vop_init writing a wrong field, refusing a valid split value, or
// accepting an argument beyond its limit.
TEST(SplitInit, WritesTheFreshRecordAndRefusesBadArguments) {
  Guarded st(64);
  // A NaN with its quiet bit clear and a payload: the record must keep the exact bits, and the
  // test compares bits because NaN never equals itself.
  const double nan_payload = std::bit_cast<double>(0x7ff4000000000123ull);
  ASSERT_EQ(vop_init(st.data(), 10, 3, 2, nan_payload), VOP_STATUS_OK);
  EXPECT_EQ(read_state(st.data()), (State{10, 0, 1, 0, 0, 3, 0, 2, 0, 0x7ff4000000000123ull}));
  EXPECT_TRUE(st.untouched_beyond(64));

  ASSERT_EQ(vop_init(st.data(), 7, 0, 0, -0.0), VOP_STATUS_OK);
  // Negative zero is only the sign bit, so a record that stored plain zero would differ here.
  EXPECT_EQ(read_state(st.data()), (State{7, 0, kNoSample, 0, 0, 0, 0, 0, 0, 1ull << 63}));
  ASSERT_EQ(vop_init(st.data(), 5, 5, 1, 1.0), VOP_STATUS_OK);
  EXPECT_EQ(read_state(st.data()).next_sample, 0u);
  ASSERT_EQ(vop_init(st.data(), 0, 0, 1, 1.0), VOP_STATUS_OK);
  EXPECT_EQ(read_state(st.data()).next_sample, kNoSample);
  // Both limits at once: the largest total and the largest S that are accepted.
  ASSERT_EQ(vop_init(st.data(), INT64_MAX, 32767, 0, 1.0), VOP_STATUS_OK);
  EXPECT_EQ(read_state(st.data()).next_sample, plain_position(INT64_MAX, 32767, 0));

  // The last accepted record becomes the reference, so the refused calls below must leave it byte
  // for byte as it is.
  st.snapshot();
  struct Case {
    uint8_t* state;
    int64_t total;
    uint32_t s, axis;
  } bad[] = {
      {nullptr, 10, 1, 0},          {fake(kTop - 63), 10, 1, 0}, {st.data(), -1, 0, 0},
      {st.data(), 40000, 32768, 0}, {st.data(), 2, 3, 0},        {st.data(), 10, 1, 3},
  };
  for (const Case& c : bad) {
    EXPECT_EQ(vop_init(c.state, c.total, c.s, c.axis, 0.0), VOP_STATUS_BAD_ARGUMENT)
        << c.total << " " << c.s << " " << c.axis;
  }
  EXPECT_TRUE(st.unchanged());
}
