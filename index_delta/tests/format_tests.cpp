// The stream format: constants, the documented example streams and the
// boundaries between the five forms.
#include <gtest/gtest.h>

#include "support.hpp"

using namespace testing_idd;

namespace {

// A constant export drifting from the documented stream layout.
TEST(Format, ConstantExports) {
  EXPECT_EQ(idd_abi_version(), 1);
  EXPECT_EQ(idd_max_count(), 16384);
  EXPECT_EQ(idd_header_bytes(), 8);
}

struct Example {
  const char* name;
  List list;
  Bytes stream;
};

// A byte of a documented stream, in either direction.
TEST(Format, ExampleStreamsBothWays) {
  const Example examples[] = {
      {"run", {10, 11, 12}, {0x03, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00}},
      {"bit", {5, 6, 8, 9, 11}, {0x05, 0x00, 0x01, 0x08, 0x05, 0x00, 0x00, 0x00, 0x0A}},
      {"byte", {100, 103, 110}, {0x03, 0x00, 0x01, 0x01, 0x64, 0x00, 0x00, 0x00, 0x02, 0x06}},
      {"absolute",
       {0, 70000, 70001},
       {0x03, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x70, 0x11, 0x01, 0x00, 0x71, 0x11, 0x01, 0x00}},
      {"single top index", {top}, {0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"run to the top", {top - 2, top - 1, top}, {0x03, 0x00, 0x01, 0x00, 0xFD, 0xFF, 0xFF, 0xFF}},
      // Ten indices, gaps 2,1,1,1,1,1,1,1,2: the ninth gap opens the second byte.
      {"bit, second byte",
       {0, 2, 3, 4, 5, 6, 7, 8, 9, 11},
       {0x0A, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01}},
      {"word", {7, 7 + 300, 7 + 301}, {0x03, 0x00, 0x01, 0x02, 0x07, 0x00, 0x00, 0x00, 0x2B, 0x01, 0x00, 0x00}},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(e.name);
    int32_t status = -1;
    EXPECT_EQ(encode(e.list, &status), e.stream);
    EXPECT_EQ(status, IDD_STATUS_OK);
    Bytes out(8 * e.list.size());
    uint32_t count = 0;
    ASSERT_EQ(idd_decode(e.stream.data(), static_cast<int64_t>(e.stream.size()), out.data(),
                         static_cast<int64_t>(out.size()), &count),
              IDD_STATUS_OK);
    EXPECT_EQ(count, e.list.size());
    EXPECT_EQ(bytes_list(out.data(), count), e.list);
  }
}

// The OR of the gaps picking the wrong form at a boundary, or missing the
// widest gap when it sits in a four-gap group rather than in the tail.
TEST(Format, FormBoundariesAtEveryPosition) {
  struct Case {
    uint64_t gap;
    uint8_t width;
    Bytes entry;  // payload entry of that gap (bit form: the bit)
  };
  const Case cases[] = {
      {1, 0, {}},
      {2, 8, {1}},
      {3, 1, {0x02}},
      {256, 1, {0xFF}},
      {257, 2, {0x00, 0x01}},
      {65536, 2, {0xFF, 0xFF}},
      {65537, 4, {}},
      {uint64_t{1} << 31, 4, {}},
  };
  const uint32_t count = 14;  // three groups of four gaps and a tail of one
  for (const Case& c : cases) {
    for (uint32_t at = 1; at < count; ++at) {
      SCOPED_TRACE(testing::Message() << "gap " << c.gap << " at " << at);
      List list(count);
      list[0] = 1000;
      for (uint32_t k = 1; k < count; ++k) list[k] = list[k - 1] + (k == at ? c.gap : 1);
      const Bytes s = encode(list);
      ASSERT_GE(s.size(), 8u);
      EXPECT_EQ(s[3], c.width);
      const uint8_t* payload = s.data() + 8;
      const uint32_t g = at - 1;
      if (c.width == 8) {
        EXPECT_EQ(s.size(), 8u + 2);
        for (uint32_t b = 0; b < count - 1; ++b) EXPECT_EQ((payload[b / 8] >> (b % 8)) & 1, b == g ? 1 : 0);
      } else if (c.width == 1 || c.width == 2) {
        EXPECT_EQ(s.size(), 8u + c.width * (count - 1));
        EXPECT_EQ(Bytes(payload + c.width * g, payload + c.width * (g + 1)), c.entry);
      } else if (c.width == 4) {
        EXPECT_EQ(s.size(), 8u + 4 * (count - 1));
        uint32_t stored = 0;
        std::memcpy(&stored, payload + 4 * g, 4);
        EXPECT_EQ(stored, list[at]);
      } else {
        EXPECT_EQ(s.size(), 8u);
      }
      int32_t status = -1;
      EXPECT_EQ(decode(s, &status), list);
    }
  }
}

// A length formula off for the longest lists or for the run form.
TEST(Format, StreamLengths) {
  struct Case {
    const char* name;
    uint32_t count;
    uint64_t gap;
    size_t length;
  };
  const Case cases[] = {
      {"run of 1", 1, 1, 8},
      {"run of 2", 2, 1, 8},
      {"run of 16384", 16384, 1, 8},
      {"bit of 16384", 16384, 2, 2056},
      {"byte of 16384", 16384, 3, 8 + 16383},
      {"word of 16384", 16384, 257, 8 + 2 * 16383},
      {"absolute of 16384", 16384, 65537, 65540},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List list(c.count);
    for (uint32_t k = 1; k < c.count; ++k) list[k] = list[k - 1] + (k == c.count / 2 ? c.gap : 1);
    int32_t status = -1;
    const Bytes s = encode(list, &status);
    EXPECT_EQ(status, IDD_STATUS_OK);
    EXPECT_EQ(s.size(), c.length);
    EXPECT_EQ(decode(s, &status), list);
  }
}

}  // namespace
