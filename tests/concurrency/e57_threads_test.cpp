// Many threads pack the same read-only E57 records at once, each into its
// own points and statistics; each must get the single-threaded result.
// Under ThreadSanitizer this catches shared state in the packer and any
// write to the shared input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "parallel.hpp"
#include "vorda/e57_pack.h"

namespace {

// Catches shared state between concurrent voep_pack calls.
TEST(E57PackThreads, OwnOutputsGiveTheSingleThreadedResult) {
  constexpr std::uint32_t count = 4096;
  std::vector<E57Record> records(count);
  conc::Rng rng{21};
  for (std::uint32_t i = 0; i < count; ++i) {
    E57Record& r = records[i];
    r = E57Record{};
    r.x = rng.unit() * 100;
    r.y = rng.unit() * 100;
    r.z = rng.unit() * 10;
    r.intensity = static_cast<double>(rng.next() % 256);
    r.red = static_cast<std::uint8_t>(rng.next());
    r.colour_invalid = rng.next() % 4 == 0;
    r.intensity_invalid = rng.next() % 4 == 0;
    r.point_invalid = rng.next() % 7 == 0;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(records.data());
  auto pack = [&](std::vector<std::uint8_t>& points, E57PackStats& stats) {
    points.assign(29 * count, 0);
    return voep_pack(bytes, count, points.data(), static_cast<int32_t>(points.size()), VOEP_ACCEPT_ALL,
                     static_cast<int32_t>(count), &stats);
  };
  std::vector<std::uint8_t> reference;
  E57PackStats reference_stats;
  ASSERT_EQ(pack(reference, reference_stats), 0);
  ASSERT_EQ(reference_stats.consumed, static_cast<int32_t>(count));

  std::vector<int> bad(conc::kThreads, 0);
  conc::on_threads(conc::kThreads, [&](int w) {
    for (int round = 0; round < 4; ++round) {
      std::vector<std::uint8_t> points;
      E57PackStats stats;
      bad[w] +=
          pack(points, stats) != 0 || points != reference || std::memcmp(&stats, &reference_stats, sizeof stats) != 0;
    }
  });
  for (int w = 0; w < conc::kThreads; ++w) EXPECT_EQ(bad[w], 0) << "thread " << w;
}

}  // namespace
