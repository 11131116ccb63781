// The four-at-a-time paths of inspect, payload writing, sum_gaps,
// write_decoded and verify_absolute against their one-at-a-time references,
// and full round trips through the exports, on unaligned buffers with guard bytes.
#include <gtest/gtest.h>

#include "codec.hpp"
#include "format.hpp"
#include "reference.hpp"
#include "support.hpp"

using namespace testing_idd;
namespace idd = vorda::idd;

namespace {

const uint32_t forms[] = {0, 8, 1, 2, 4};

// Compares every internal routine with its reference on one list placed at
// `offset` from a 16-byte boundary.
void compare_kernels(const List& list, uint32_t width, size_t offset) {
  const uint32_t count = static_cast<uint32_t>(list.size());
  Guarded in(8 * count, offset);
  const Bytes bytes = list_bytes(list);
  std::memcpy(in.data(), bytes.data(), bytes.size());

  uint32_t first = 0, w = 0, ref_first = 1, ref_w = 1;
  ASSERT_EQ(idd::inspect(in.data(), count, &first, &w), 0);
  ASSERT_EQ(ref::inspect(in.data(), count, &ref_first, &ref_w), 0);
  ASSERT_EQ(first, ref_first);
  ASSERT_EQ(w, ref_w);
  ASSERT_EQ(w, count > 1 ? width : 0u);

  const uint32_t p = idd::payload_bytes(count, w);
  for (const uint8_t fill : {0x00, 0xFF}) {
    Guarded payload(p, (offset + 7) % 16, fill);
    Bytes expect(p, static_cast<uint8_t>(~fill));
    idd::write_payload(in.data(), count, w, payload.data());
    ref::write_payload(in.data(), count, w, expect.data());
    ASSERT_EQ(payload.contents(), expect);
    ASSERT_TRUE(payload.guards_intact());
  }
  Bytes payload(p + 1);
  ref::write_payload(bytes.data(), count, w, payload.data());
  if (w == 8 || w == 1 || w == 2) {
    ASSERT_EQ(idd::sum_gaps(payload.data(), count - 1, w), ref::sum_gaps(payload.data(), count - 1, w));
  }
  if (w != 0) {
    Guarded out(8 * count, (offset + 3) % 16);
    Bytes expect(8 * count);
    ASSERT_EQ(idd::write_decoded(payload.data(), count, w, first, out.data()), 0);
    ref::write_decoded(payload.data(), count, w, first, expect.data());
    ASSERT_EQ(out.contents(), expect);
    ASSERT_EQ(out.contents(), bytes);
    ASSERT_TRUE(out.guards_intact());
  }
  if (w == 4) {
    ASSERT_EQ(idd::verify_absolute(payload.data(), count, first), 0);
  }
  Guarded run(8 * count, offset);
  idd::write_run(first, count, run.data());
  for (uint32_t k = 0; k < count; ++k) {
    ASSERT_EQ(ref::element(run.data(), k), uint64_t{first} + k);
  }
  ASSERT_TRUE(run.guards_intact());
  ASSERT_TRUE(in.guards_intact());
}

// Grouping that changes a form, a payload byte or a decoded index for some
// count, alignment or part of the list that falls outside the groups.
TEST(Kernels, MatchReferenceForEveryShortCountAndOffset) {
  std::mt19937_64 rng(11);
  for (uint32_t width : forms)
    for (uint32_t count = 1; count <= 40; ++count)
      for (size_t offset = 0; offset < 16; ++offset) {
        SCOPED_TRACE(testing::Message() << "width " << width << " count " << count << " offset " << offset);
        compare_kernels(random_list(rng, count, width), width, offset);
        if (HasFatalFailure()) return;
      }
}

TEST(Kernels, MatchReferenceAtRandomLongCounts) {
  std::mt19937_64 rng(12);
  std::uniform_int_distribution<uint32_t> counts(41, 16384);
  for (int round = 0; round < 12; ++round)
    for (uint32_t width : forms) {
      const uint32_t count = round == 0 ? 16384 : counts(rng);
      SCOPED_TRACE(testing::Message() << "width " << width << " count " << count);
      compare_kernels(random_list(rng, count, width), width, round % 16);
      if (HasFatalFailure()) return;
    }
}

// inspect's vector path missing a fault, or the absolute verify pass
// missing a fall, at a random place of a random list.
TEST(Kernels, FaultsFoundLikeTheReference) {
  std::mt19937_64 rng(13);
  for (int round = 0; round < 2000; ++round) {
    const uint32_t count = 2 + static_cast<uint32_t>(rng() % (round < 1500 ? 40 : 3000));
    List list = random_list(rng, count, forms[rng() % 5]);
    const uint32_t at = static_cast<uint32_t>(rng() % count);
    switch (rng() % 3) {
      case 0:
        list[at] += uint64_t{1} << (32 + rng() % 32);
        break;
      case 1:
        if (at > 0) list[at] = list[at - 1];
        break;
      default:
        if (at > 0) list[at] = list[at - 1] - rng() % (list[at - 1] + 1);
        break;
    }
    const Bytes b = list_bytes(list);
    uint32_t f, w;
    ASSERT_EQ(idd::inspect(b.data(), count, &f, &w), ref::inspect(b.data(), count, &f, &w)) << round;

    // Random absolute entries: rising mostly, with an occasional fall.
    Bytes payload(4 * (count - 1));
    uint32_t v = static_cast<uint32_t>(rng() % 1000);
    const uint32_t first = v;
    for (uint32_t k = 1; k < count; ++k) {
      v = (rng() % 500 == 0) ? v - static_cast<uint32_t>(rng() % 3) : v + 1 + static_cast<uint32_t>(rng() % 9);
      std::memcpy(payload.data() + 4 * (k - 1), &v, 4);
    }
    ASSERT_EQ(idd::verify_absolute(payload.data(), count, first), ref::verify_absolute(payload.data(), count, first))
        << round;
  }
}

// A vector sum that drops or double-counts entries, or overflows a lane,
// for payloads the encoder would never write.
TEST(Kernels, SumGapsOfArbitraryPayloads) {
  std::mt19937_64 rng(14);
  for (uint32_t width : {8u, 1u, 2u}) {
    for (uint32_t n = 0; n <= 16383; n = n < 80 ? n + 1 : n * 3 + 1) {
      const uint32_t bytes = width == 8 ? (n + 7) / 8 : width * n;
      Guarded payload(bytes, n % 16);
      for (uint32_t i = 0; i < bytes; ++i) payload.data()[i] = static_cast<uint8_t>(rng());
      EXPECT_EQ(idd::sum_gaps(payload.data(), n, width), ref::sum_gaps(payload.data(), n, width))
          << "width " << width << " n " << n;
    }
    Bytes full(width == 8 ? 2048 : width * 16383, 0xFF);
    EXPECT_EQ(idd::sum_gaps(full.data(), 16383, width), ref::sum_gaps(full.data(), 16383, width));
  }
}

// One list through idd_encode and idd_decode with every buffer unaligned
// against guards; the stream must decode to the list.
void round_trip(const List& list, uint32_t width, size_t offset) {
  const uint32_t count = static_cast<uint32_t>(list.size());
  Guarded in(8 * count, offset);
  const Bytes bytes = list_bytes(list);
  std::memcpy(in.data(), bytes.data(), bytes.size());
  const uint32_t longest = 8 + 4 * (count - 1);
  Guarded stream(longest, (offset + 5) % 16, 0xFF);
  uint32_t written = 0;
  ASSERT_EQ(idd_encode(in.data(), 8 * count, static_cast<int32_t>(count), stream.data(), longest, &written), 0);
  ASSERT_EQ(written, 8 + idd::payload_bytes(count, count > 1 ? width : 0));
  ASSERT_EQ(in.contents(), bytes);
  Guarded out(8 * count, (offset + 9) % 16);
  uint32_t decoded = 0;
  ASSERT_EQ(idd_decode(stream.data(), written, out.data(), 8 * count, &decoded), 0);
  ASSERT_EQ(decoded, count);
  ASSERT_EQ(out.contents(), bytes);
  ASSERT_TRUE(in.guards_intact() && stream.guards_intact() && out.guards_intact());
}

// Decoding that fails to invert encoding for some form and count, through
// the exports.
TEST(RoundTrip, RandomListsOfEveryForm) {
  std::mt19937_64 rng(15);
  for (uint32_t width : forms)
    for (uint32_t count = 1; count <= 40; ++count) {
      SCOPED_TRACE(testing::Message() << "width " << width << " count " << count);
      round_trip(random_list(rng, count, width), width, rng() % 16);
      if (HasFatalFailure()) return;
    }
  std::uniform_int_distribution<uint32_t> counts(41, 16384);
  for (int round = 0; round < 100; ++round) {
    const uint32_t width = forms[round % 5], count = counts(rng);
    SCOPED_TRACE(testing::Message() << "width " << width << " count " << count);
    round_trip(random_list(rng, count, width), width, rng() % 16);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
