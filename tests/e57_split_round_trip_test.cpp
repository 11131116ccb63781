// E57 records packed by VordaE57PackNative and split by
// VordaPointQuantizeNative, through the public headers of both: the two
// libraries must agree on the RawPoint layout byte for byte.
#include "vorda/e57_pack.h"
#include "vorda/point_quantize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr std::size_t kRaw = VOP_RAW_POINT_SIZE;
static_assert(VOP_RAW_POINT_SIZE == VOEP_RAW_POINT_SIZE);

using Bytes = std::vector<std::uint8_t>;

// The RawPoint a host expects for an accepted record, built from the record's
// fields rather than by either library.
Bytes expected_raw(const E57Record& r) {
  Bytes out(kRaw);
  std::memcpy(out.data() + 0, &r.x, 8);
  std::memcpy(out.data() + 8, &r.y, 8);
  std::memcpy(out.data() + 16, &r.z, 8);
  out[24] = r.colour_invalid ? 200 : r.red;
  out[25] = r.colour_invalid ? 200 : r.green;
  out[26] = r.colour_invalid ? 200 : r.blue;
  out[27] = r.intensity_invalid ? 0 : static_cast<std::uint8_t>(r.intensity);
  out[28] = 0;
  return out;
}

std::int64_t state_i64(const Bytes& state, std::size_t offset) {
  std::int64_t v;
  std::memcpy(&v, state.data() + offset, sizeof v);
  return v;
}

struct ScanRun {
  std::vector<E57Record> records;
  Bytes expected_samples, expected_lower, expected_upper;
  std::uint32_t sample_count = 0;
  std::uint32_t axis = 2;
  double split_value = 0.0;
};

// 10000 scan records: every 29th skipped (with NaN coordinates), colour and
// intensity flags mixed, -0.0 in x and y now and then. The z sign decides the
// half; no z equals the split value, so the expected halves need no tie rule.
ScanRun make_run() {
  ScanRun run;
  run.records.resize(10000);
  std::vector<E57Record> accepted;
  for (std::size_t i = 0; i < run.records.size(); ++i) {
    E57Record& r = run.records[i];
    std::memset(&r, 0, sizeof r);
    r.x = i % 17 == 0 ? -0.0 : static_cast<double>(i) * 0.125;
    r.y = i % 19 == 0 ? -0.0 : -static_cast<double>(i % 1000) / 3.0;
    r.z = (i * 7919 % 11 < 5 ? -1.0 : 1.0) * (1.0 + static_cast<double>(i % 97));
    r.intensity = static_cast<double>(i % 256);
    r.red = static_cast<std::uint8_t>(i);
    r.green = static_cast<std::uint8_t>(i >> 3);
    r.blue = static_cast<std::uint8_t>(i * 5);
    r.colour_invalid = i % 23 == 0;
    r.intensity_invalid = i % 31 == 0;
    if (i % 29 == 0) {
      r.point_invalid = 1;
      r.x = r.z = std::numeric_limits<double>::quiet_NaN();
    } else {
      accepted.push_back(r);
    }
  }
  const auto n = static_cast<std::uint64_t>(accepted.size());
  run.sample_count = 37;
  const std::uint64_t s = run.sample_count;
  std::uint64_t t = 0;
  for (std::uint64_t p = 0; p < n; ++p) {
    const Bytes raw = expected_raw(accepted[p]);
    Bytes* half;
    if (t < s && p == n * (2 * t + 1) / (2 * s)) {
      half = &run.expected_samples;
      ++t;
    } else {
      half = accepted[p].z < run.split_value ? &run.expected_lower : &run.expected_upper;
    }
    half->insert(half->end(), raw.begin(), raw.end());
  }
  return run;
}

// Packs the run in calls of up to 4096 records, as the host does.
Bytes pack_all(const std::vector<E57Record>& records) {
  Bytes points;
  Bytes block(VOEP_MAX_CAPACITY * kRaw);
  for (std::size_t at = 0; at < records.size(); at += VOEP_MAX_RECORDS) {
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(VOEP_MAX_RECORDS, records.size() - at));
    E57PackStats stats;
    const std::int32_t status =
        voep_pack(reinterpret_cast<const std::uint8_t*>(records.data() + at), count, block.data(),
                  static_cast<std::int32_t>(block.size()), VOEP_ACCEPT_ALL, VOEP_MAX_CAPACITY, &stats);
    EXPECT_EQ(status, VOEP_STATUS_OK);
    EXPECT_EQ(stats.consumed, static_cast<std::int32_t>(count));
    points.insert(points.end(), block.begin(), block.begin() + stats.packed * kRaw);
  }
  return points;
}

TEST(E57SplitRoundTrip, StreamingSplitOfPackedPoints) {
  // Catches a RawPoint layout on which the packer and the splitter disagree
  // (field offsets, record stride, colour and intensity bytes, -0.0 kept).
  const ScanRun run = make_run();
  const Bytes points = pack_all(run.records);
  ASSERT_EQ(points.size() % kRaw, 0u);
  const auto n = static_cast<std::int64_t>(points.size() / kRaw);

  Bytes state(VOP_STATE_SIZE);
  ASSERT_EQ(vop_init(state.data(), n, run.sample_count, run.axis, run.split_value), VOP_STATUS_OK);
  Bytes samples(run.sample_count * kRaw), lower, upper;
  constexpr std::int64_t kBlock = 4096;
  Bytes lo(kBlock * kRaw), hi(kBlock * kRaw);
  for (std::int64_t at = 0; at < n; at += kBlock) {
    const auto count = static_cast<std::uint32_t>(std::min(kBlock, n - at));
    const std::int64_t lower_before = state_i64(state, 24), upper_before = state_i64(state, 32);
    ASSERT_EQ(vop_block(state.data(), points.data() + at * kRaw, static_cast<std::int32_t>(count * kRaw), count,
                        samples.data(), static_cast<std::int32_t>(samples.size()), lo.data(),
                        static_cast<std::int32_t>(lo.size()), hi.data(), static_cast<std::int32_t>(hi.size())),
              VOP_STATUS_OK);
    lower.insert(lower.end(), lo.begin(), lo.begin() + (state_i64(state, 24) - lower_before) * kRaw);
    upper.insert(upper.end(), hi.begin(), hi.begin() + (state_i64(state, 32) - upper_before) * kRaw);
  }
  EXPECT_EQ(state_i64(state, 8), n);
  EXPECT_EQ(samples, run.expected_samples);
  EXPECT_EQ(lower, run.expected_lower);
  EXPECT_EQ(upper, run.expected_upper);
}

TEST(E57SplitRoundTrip, InMemorySplitOfPackedPoints) {
  // Catches the same disagreement through the one-call split: lower half
  // then upper half in one array.
  const ScanRun run = make_run();
  const Bytes points = pack_all(run.records);
  const auto n = static_cast<std::uint32_t>(points.size() / kRaw);
  Bytes state(VOP_STATE_SIZE), samples(run.sample_count * kRaw), halves((n - run.sample_count) * kRaw);
  ASSERT_EQ(vop_memory(points.data(), static_cast<std::int32_t>(points.size()), n, run.sample_count, run.axis,
                       run.split_value, samples.data(), static_cast<std::int32_t>(samples.size()), halves.data(),
                       static_cast<std::int32_t>(halves.size()), state.data()),
            VOP_STATUS_OK);
  Bytes expected_halves = run.expected_lower;
  expected_halves.insert(expected_halves.end(), run.expected_upper.begin(), run.expected_upper.end());
  EXPECT_EQ(samples, run.expected_samples);
  EXPECT_EQ(halves, expected_halves);
  EXPECT_EQ(state_i64(state, 24) * static_cast<std::int64_t>(kRaw),
            static_cast<std::int64_t>(run.expected_lower.size()));
}

}  // namespace
