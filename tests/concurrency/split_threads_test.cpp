// Many threads split the same read-only run at once, each with its own
// state record and outputs, through every split form; each must get the
// single-threaded result. Under ThreadSanitizer this catches hidden shared
// state (a static scratch buffer, a cached schedule) and any write to the
// shared input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "parallel.hpp"
#include "vorda/point_quantize.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kN = 12000;
constexpr std::uint32_t kS = 97;
constexpr std::uint32_t kAxis = 1;
constexpr double kSplit = 0.5;

struct Result {
  Bytes samples, halves;
  std::uint8_t state[64] = {};
};

Result memory_split(const Bytes& points) {
  Result r;
  r.samples.resize(29 * kS);
  r.halves.resize(29 * (kN - kS));
  EXPECT_EQ(vop_memory(points.data(), static_cast<int32_t>(points.size()), kN, kS, kAxis, kSplit, r.samples.data(),
                       static_cast<int32_t>(r.samples.size()), r.halves.data(), static_cast<int32_t>(r.halves.size()),
                       r.state),
            0);
  return r;
}

// Catches shared state between concurrent split calls on disjoint outputs.
TEST(SplitThreads, EveryFormGivesTheSingleThreadedResult) {
  const Bytes points = conc::raw_points(kN, 1.0, 11);
  const Result reference = memory_split(points);
  std::int64_t lower_count;
  std::memcpy(&lower_count, reference.state + 24, 8);

  std::vector<int> bad(conc::kThreads, 0);
  conc::on_threads(conc::kThreads, [&](int w) {
    // In-memory form.
    const Result mem = memory_split(points);
    bad[w] += mem.samples != reference.samples || mem.halves != reference.halves ||
              std::memcmp(mem.state, reference.state, 64) != 0;

    // Streaming form, in blocks whose size differs per thread.
    std::uint8_t state[64];
    Bytes samples(29 * kS), lower, upper;
    bad[w] += vop_init(state, kN, kS, kAxis, kSplit) != 0;
    const std::uint32_t block = 500 + 131 * static_cast<std::uint32_t>(w);
    Bytes lo(29 * block), up(29 * block);
    for (std::uint32_t at = 0; at < kN; at += block) {
      const std::uint32_t count = std::min(block, kN - at);
      std::int64_t l0, u0, l1, u1;
      std::memcpy(&l0, state + 24, 8);
      std::memcpy(&u0, state + 32, 8);
      bad[w] += vop_block(state, points.data() + 29 * at, static_cast<int32_t>(29 * count), count, samples.data(),
                          static_cast<int32_t>(samples.size()), lo.data(), static_cast<int32_t>(lo.size()), up.data(),
                          static_cast<int32_t>(up.size())) != 0;
      std::memcpy(&l1, state + 24, 8);
      std::memcpy(&u1, state + 32, 8);
      lower.insert(lower.end(), lo.begin(), lo.begin() + 29 * (l1 - l0));
      upper.insert(upper.end(), up.begin(), up.begin() + 29 * (u1 - u0));
    }
    lower.insert(lower.end(), upper.begin(), upper.end());
    bad[w] += samples != reference.samples || lower != reference.halves || std::memcmp(state, reference.state, 64) != 0;

    // Indexed form, sequential over the same points; the halves gathered
    // back into records.
    Result idx;
    idx.samples.resize(29 * kS);
    Bytes halves(8 * (kN - kS));
    bad[w] += vopi_memory(points.data(), points.size(), kN, nullptr, 0, kN, VOPI_MODE_SEQUENTIAL, kS, kAxis, kSplit,
                          idx.samples.data(), static_cast<int32_t>(idx.samples.size()), halves.data(),
                          static_cast<int32_t>(halves.size()), idx.state) != 0;
    idx.halves.resize(29 * (kN - kS));
    bad[w] += vopi_gather(points.data(), points.size(), kN, halves.data(), static_cast<int32_t>(halves.size()), kN - kS,
                          VOPI_MODE_LISTED, idx.halves.data(), static_cast<int32_t>(idx.halves.size())) != 0;
    bad[w] += idx.samples != reference.samples || idx.halves != reference.halves ||
              std::memcmp(idx.state, reference.state, 64) != 0;
  });
  for (int w = 0; w < conc::kThreads; ++w) EXPECT_EQ(bad[w], 0) << "thread " << w;
  EXPECT_GT(lower_count, 0);
}

// Catches a data race between the two encoders or across threads: every
// thread encodes the shared points with both exports into its own records.
TEST(QuantizeThreads, BothEncodersGiveTheSingleThreadedRecords) {
  constexpr int32_t count = 4001;  // odd: the last point takes the per-point route
  const Bytes points = conc::raw_points(count, 6.0, 12);
  const double lo[3] = {0, 0, 0}, hi[3] = {6, 6, 6};
  auto encode = [&](auto fn, Bytes& out, double& err) {
    int32_t index, axis;
    err = 0.0;
    out.assign(11 * count, 0);
    return fn(points.data(), static_cast<int32_t>(points.size()), count, 11, lo, hi, out.data(),
              static_cast<int32_t>(out.size()), &err, &index, &axis);
  };
  Bytes reference;
  double reference_error;
  ASSERT_EQ(encode(voq_encode_scalar, reference, reference_error), 0);

  std::vector<int> bad(conc::kThreads, 0);
  conc::on_threads(conc::kThreads, [&](int w) {
    Bytes out;
    double err;
    for (int round = 0; round < 3; ++round) {
      const bool sse2 = (w + round) % 2 == 0;
      const int32_t status = sse2 ? encode(voq_encode_sse2, out, err) : encode(voq_encode_scalar, out, err);
      bad[w] += status != 0 || out != reference || err != reference_error;
    }
  });
  for (int w = 0; w < conc::kThreads; ++w) EXPECT_EQ(bad[w], 0) << "thread " << w;
}

}  // namespace
