// Span checks and the overlap rule of the split families.
#include <gtest/gtest.h>

#include "spans.hpp"
#include "split_test_util.hpp"

using namespace vorda::split;
using split_test::fake;
using split_test::kTop;

// Catches a length, null or carry test that is missing or off by one.
TEST(SplitSpans, SingleSpanRules) {
  struct Case {
    uint64_t address;
    int32_t bytes;
    bool ok;
  } cases[] = {
      {0, 0, true},                                  // null and empty
      {0, 1, false},                                 // null with bytes
      {0, -1, false},                                // negative even with null
      {0x1000, -1, false},   {kTop - 10, 10, true},  // ends at 2^64 - 1
      {kTop - 9, 10, false},                         // would end at 2^64
      {kTop, 0, true},                               // empty at the very top
      {kTop, 1, false},
  };
  for (const Case& c : cases) {
    Span s;
    EXPECT_EQ(span32(fake(c.address), c.bytes, s), c.ok) << c.address << " + " << c.bytes;
  }
  Span s;
  EXPECT_TRUE(span64(fake(kTop - 29), 29, s));
  EXPECT_FALSE(span64(fake(kTop - 28), 29, s));
  EXPECT_FALSE(span64(nullptr, 29, s));
  EXPECT_TRUE(span64(nullptr, 0, s));
  EXPECT_FALSE(span64(fake(1), kTop, s));
}

// Catches a state bound that lets the 64 bytes run past 2^64 - 1.
TEST(SplitSpans, StateRecordBounds) {
  Span s;
  EXPECT_FALSE(state_span(nullptr, s));
  EXPECT_FALSE(state_span(fake(kTop - 63), s));  // 2^64 - 64
  EXPECT_TRUE(state_span(fake(kTop - 64), s));   // 2^64 - 65
  EXPECT_EQ(s.end, kTop);
}

// Catches an overlap test that flags empty or touching spans, or misses one shared byte.
TEST(SplitSpans, OverlapRule) {
  struct Case {
    Span a, b;
    bool overlap;
  } cases[] = {
      {{100, 200}, {200, 300}, false},  // touch end to start
      {{200, 300}, {100, 200}, false},
      {{100, 201}, {200, 300}, true},   // one shared byte
      {{100, 300}, {150, 150}, false},  // empty span inside another
      {{0, 0}, {0, 100}, false},        // null empty span where another covers 0
      {{100, 300}, {150, 160}, true},   // contained
      {{100, 300}, {100, 300}, true},   // identical
      {{kTop - 64, kTop}, {kTop - 1, kTop}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spans_overlap(c.a, c.b), c.overlap) << c.a.begin << ".." << c.a.end << " vs " << c.b.begin;
    Span list[3] = {{1000, 1001}, c.a, c.b};
    EXPECT_EQ(spans_ok(list, 3), !c.overlap);
  }
  // Every pair is tested, not only neighbours.
  Span six[6] = {{0, 10}, {10, 20}, {20, 30}, {30, 40}, {40, 50}, {15, 16}};
  EXPECT_FALSE(spans_ok(six, 6));
  Span apart[6] = {{0, 10}, {10, 20}, {20, 30}, {30, 40}, {40, 50}, {5, 5}};
  EXPECT_TRUE(spans_ok(apart, 6));
  Span first_last[5] = {{0, 10}, {20, 30}, {40, 50}, {60, 70}, {9, 11}};
  EXPECT_FALSE(spans_ok(first_last, 5));
}
