// voep_pack through the shared library: argument tests, the per-record rules,
// the output bytes, the statistics and the bytes it must leave alone.
#include "vorda/e57_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <cmath>
#include <optional>
#include <ostream>
#include <random>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint8_t kGuard = 0xA5;
constexpr std::uint8_t kStatsGarbage = 0x5A;
constexpr std::size_t kRec = 40;
constexpr std::size_t kRaw = 29;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// One E57 record, written field by field at the documented offsets (not
// through the header's struct, so a layout slip in either shows up).
struct Rec {
  double x = 100.0, y = -100.0, z = 50.0;
  double intensity = 100.0;
  std::uint8_t red = 10, green = 20, blue = 30;
  std::uint8_t colour_invalid = 0, intensity_invalid = 0, point_invalid = 0;
  std::uint8_t reserved0 = 0, reserved1 = 0;

  void write(std::uint8_t* p) const {
    const double d[4] = {x, y, z, intensity};
    for (int k = 0; k < 4; ++k) {
      const std::uint64_t b = bits(d[k]);
      for (int j = 0; j < 8; ++j) p[8 * k + j] = static_cast<std::uint8_t>(b >> (8 * j));
    }
    const std::uint8_t tail[8] = {red,           green,     blue,     colour_invalid, intensity_invalid,
                                  point_invalid, reserved0, reserved1};
    std::memcpy(p + 32, tail, 8);
  }
};

// The RawPoint that a packed record must become.
std::array<std::uint8_t, kRaw> expected_point(const Rec& r) {
  std::array<std::uint8_t, kRaw> out{};
  std::uint8_t in[kRec];
  r.write(in);
  std::memcpy(out.data(), in, 24);
  const bool no_colour = r.colour_invalid == 1;
  out[24] = no_colour ? 200 : r.red;
  out[25] = no_colour ? 200 : r.green;
  out[26] = no_colour ? 200 : r.blue;
  out[27] = r.intensity_invalid == 1 ? 0 : static_cast<std::uint8_t>(r.intensity);
  out[28] = 0;
  return out;
}

struct PackRun {
  std::int32_t status = -1;
  E57PackStats stats{};
  bool stats_untouched = false;
  std::vector<std::uint8_t> points;  // the whole allocation: points_bytes, then a guard tail
};

// Calls voep_pack with guard-filled outputs. points_bytes defaults to
// 29 * capacity plus a few spare bytes, which must stay untouched as well.
PackRun pack(const std::vector<Rec>& recs, std::uint32_t mask = 15, std::int32_t capacity = 4096,
             std::optional<std::int32_t> points_bytes = std::nullopt,
             std::optional<std::uint32_t> count = std::nullopt) {
  std::vector<std::uint8_t> in(std::max<std::size_t>(recs.size(), 1) * kRec);
  for (std::size_t i = 0; i < recs.size(); ++i) recs[i].write(in.data() + i * kRec);
  const std::int32_t bytes = points_bytes.value_or(static_cast<std::int32_t>(kRaw) * capacity + 7);
  PackRun run;
  run.points.assign(static_cast<std::size_t>(std::max(bytes, 0)) + 64, kGuard);
  std::uint8_t raw_stats[sizeof(E57PackStats)];
  std::memset(raw_stats, kStatsGarbage, sizeof raw_stats);
  E57PackStats stats;
  std::memcpy(&stats, raw_stats, sizeof stats);
  run.status = voep_pack(in.data(), count.value_or(static_cast<std::uint32_t>(recs.size())), run.points.data(), bytes,
                         mask, capacity, &stats);
  run.stats_untouched = std::memcmp(&stats, raw_stats, sizeof stats) == 0;
  run.stats = stats;
  return run;
}

// The packed records, then guard bytes to the end of the allocation.
void expect_points(const PackRun& run, const std::vector<Rec>& packed) {
  for (std::size_t i = 0; i < packed.size(); ++i) {
    const auto want = expected_point(packed[i]);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), run.points.begin() + i * kRaw)) << "RawPoint " << i;
  }
  const auto rest = run.points.begin() + packed.size() * kRaw;
  EXPECT_TRUE(std::all_of(rest, run.points.end(), [](std::uint8_t b) { return b == kGuard; }))
      << "bytes written past the packed records";
}

void expect_stats(const PackRun& run, std::int32_t consumed, const std::vector<Rec>& packed, std::int32_t skipped) {
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.stats.consumed, consumed);
  EXPECT_EQ(run.stats.packed, static_cast<std::int32_t>(packed.size()));
  EXPECT_EQ(run.stats.skipped, skipped);
  EXPECT_EQ(run.stats.reserved, 0);
  double lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};
  for (const Rec& r : packed) {
    const double c[3] = {r.x, r.y, r.z};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], c[a]);
      hi[a] = std::max(hi[a], c[a]);
    }
  }
  EXPECT_EQ(run.stats.min_x, lo[0]);
  EXPECT_EQ(run.stats.min_y, lo[1]);
  EXPECT_EQ(run.stats.min_z, lo[2]);
  EXPECT_EQ(run.stats.max_x, hi[0]);
  EXPECT_EQ(run.stats.max_y, hi[1]);
  EXPECT_EQ(run.stats.max_z, hi[2]);
}

TEST(E57Pack, ConstantExports) {
  // Catches a constant export that disagrees with the record sizes hosts allocate by.
  EXPECT_EQ(voep_abi_version(), 1);
  EXPECT_EQ(voep_point_size(), 40);
  EXPECT_EQ(voep_stats_size(), 64);
}

enum class Outcome { pack, skip, reject };

struct RecordCase {
  const char* name;
  Rec rec;
  Outcome outcome;
  std::uint32_t mask = 15;
};
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// Valid neighbours with their own box, so a rejected record that is treated
// as skipped, a skipped record that widens the box, or an output written at
// the input position instead of the packed position all show.
const Rec kBefore{.x = 1.0, .y = 2.0, .z = 3.0, .intensity = 5.0};
const Rec kAfter{.x = -5.0, .y = 10.0, .z = 0.5, .intensity = 250.0};

const RecordCase kRecordCases[] = {
    {"valid", {}, Outcome::pack},
    {"colour_invalid_gives_200", {.red = 1, .green = 2, .blue = 3, .colour_invalid = 1}, Outcome::pack},
    {"colour_invalid_2", {.colour_invalid = 2}, Outcome::reject},
    {"intensity_invalid_ignores_finite_value", {.intensity = -1000.5, .intensity_invalid = 1}, Outcome::pack},
    {"intensity_invalid_nan_still_rejected", {.intensity = kNaN, .intensity_invalid = 1}, Outcome::reject},
    {"intensity_invalid_inf_still_rejected", {.intensity = kInf, .intensity_invalid = 1}, Outcome::reject},
    {"intensity_invalid_2", {.intensity_invalid = 2}, Outcome::reject},
    {"both_invalid", {.intensity = 300.0, .colour_invalid = 1, .intensity_invalid = 1}, Outcome::pack},
    {"point_invalid_nan_coordinates_skipped",
     {.x = kNaN, .y = kInf, .z = -kInf, .intensity = kNaN, .point_invalid = 1},
     Outcome::skip},
    {"point_invalid_far_coordinates_skipped", {.x = 1e300, .y = -1e300, .z = 1e300, .point_invalid = 1}, Outcome::skip},
    {"point_invalid_ignores_mask_and_intensity",
     {.intensity = 999.5, .colour_invalid = 1, .intensity_invalid = 1, .point_invalid = 1},
     Outcome::skip,
     0},
    {"point_invalid_2", {.point_invalid = 2}, Outcome::reject},
    {"point_invalid_255", {.point_invalid = 255}, Outcome::reject},
    {"skipped_with_reserved0_1", {.x = kNaN, .point_invalid = 1, .reserved0 = 1}, Outcome::reject},
    {"skipped_with_reserved1_1", {.point_invalid = 1, .reserved1 = 1}, Outcome::reject},
    {"skipped_with_colour_invalid_2", {.colour_invalid = 2, .point_invalid = 1}, Outcome::reject},
    {"skipped_with_intensity_invalid_2", {.intensity_invalid = 2, .point_invalid = 1}, Outcome::reject},
    {"reserved0_1", {.reserved0 = 1}, Outcome::reject},
    {"reserved1_0x80", {.reserved1 = 0x80}, Outcome::reject},
    {"x_nan", {.x = kNaN}, Outcome::reject},
    {"x_inf", {.x = kInf}, Outcome::reject},
    {"y_nan", {.y = -kNaN}, Outcome::reject},
    {"y_minus_inf", {.y = -kInf}, Outcome::reject},
    {"z_nan", {.z = kNaN}, Outcome::reject},
    {"z_inf", {.z = kInf}, Outcome::reject},
    {"intensity_nan", {.intensity = kNaN}, Outcome::reject},
    {"intensity_minus_inf", {.intensity = -kInf}, Outcome::reject},
    {"intensity_255", {.intensity = 255.0}, Outcome::pack},
    {"intensity_0", {.intensity = 0.0}, Outcome::pack},
    {"intensity_minus_0", {.intensity = -0.0}, Outcome::pack},
    {"intensity_1", {.intensity = 1.0}, Outcome::pack},
    {"intensity_255_5", {.intensity = 255.5}, Outcome::reject},
    {"intensity_256", {.intensity = 256.0}, Outcome::reject},
    {"intensity_minus_1", {.intensity = -1.0}, Outcome::reject},
    {"intensity_12_5", {.intensity = 12.5}, Outcome::reject},
    {"intensity_smallest_subnormal", {.intensity = 5e-324}, Outcome::reject},
    {"intensity_just_below_255", {.intensity = 254.99999999999997}, Outcome::reject},
    // Values whose truncation leaves the 32-bit range, or lands on 0 or 255.
    {"intensity_minus_half", {.intensity = -0.5}, Outcome::reject},
    {"intensity_int_min", {.intensity = -2147483648.0}, Outcome::reject},
    {"intensity_2_pow_32", {.intensity = 4294967296.0}, Outcome::reject},
    {"intensity_2_pow_32_plus_255", {.intensity = 4294967551.0}, Outcome::reject},
    {"intensity_1e300", {.intensity = 1e300}, Outcome::reject},
    {"extreme_coordinates_kept_bit_for_bit", {.x = -0.0, .y = 5e-324, .z = -DBL_MAX}, Outcome::pack},
    {"mask_1_refuses_invalid_colour", {.colour_invalid = 1}, Outcome::reject, 1},
    {"mask_1_refuses_invalid_intensity", {.intensity_invalid = 1}, Outcome::reject, 1},
    {"mask_5_accepts_invalid_intensity", {.intensity_invalid = 1}, Outcome::pack, 5},
};

class RecordRules : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordRules, OutcomeStatsAndBytes) {
  // Catches a wrong verdict for one record (flag, reserved byte, finiteness,
  // mask, intensity range), a rejection that does not stop the call, wrong
  // output bytes, a box widened by a record that was not packed, and any
  // write past the packed records.
  const RecordCase& c = GetParam();
  const bool neighbours_ok = (c.mask & 1u) != 0;
  const std::vector<Rec> input = neighbours_ok ? std::vector<Rec>{kBefore, c.rec, kAfter} : std::vector<Rec>{c.rec};
  const PackRun run = pack(input, c.mask);
  std::vector<Rec> packed;
  std::int32_t consumed = 0, skipped = 0;
  if (neighbours_ok) {
    packed.push_back(kBefore);
    consumed = 1;
  }
  if (c.outcome != Outcome::reject) {
    if (c.outcome == Outcome::pack) packed.push_back(c.rec);
    if (c.outcome == Outcome::skip) ++skipped;
    ++consumed;
    if (neighbours_ok) {
      packed.push_back(kAfter);
      ++consumed;
    }
  }
  expect_stats(run, consumed, packed, skipped);
  expect_points(run, packed);
}

INSTANTIATE_TEST_SUITE_P(E57Pack, RecordRules, testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(E57Pack, MaskSelectsFlagCombinations) {
  // Catches a mask bit computed from the wrong flags (e.g. 2 * colour +
  // intensity) or a mask applied inverted: each of the 16 masks against each
  // of the four combinations.
  for (std::uint32_t mask = 0; mask <= 15; ++mask) {
    for (std::uint8_t colour = 0; colour <= 1; ++colour) {
      for (std::uint8_t intensity = 0; intensity <= 1; ++intensity) {
        const Rec rec{.colour_invalid = colour, .intensity_invalid = intensity};
        const bool accepted = (mask >> (colour + 2 * intensity) & 1u) != 0;
        const PackRun run = pack({rec}, mask);
        SCOPED_TRACE(testing::Message() << "mask " << mask << " colour_invalid " << int(colour) << " intensity_invalid "
                                        << int(intensity));
        expect_stats(run, accepted ? 1 : 0, accepted ? std::vector<Rec>{rec} : std::vector<Rec>{}, 0);
        expect_points(run, accepted ? std::vector<Rec>{rec} : std::vector<Rec>{});
      }
    }
  }
}

TEST(E57Pack, BoxTakesLaterOfEqualCoordinates) {
  // Catches a box widened with < / > instead of <= / >=: of 0.0 and -0.0 the
  // later one must be stored, in both the minimum and the maximum.
  for (const bool negative_last : {true, false}) {
    const double first = negative_last ? 0.0 : -0.0;
    const double last = negative_last ? -0.0 : 0.0;
    const Rec a{.x = first, .y = first, .z = first};
    const Rec b{.x = last, .y = last, .z = last};
    const PackRun run = pack({a, b});
    SCOPED_TRACE(negative_last ? "0.0 then -0.0" : "-0.0 then 0.0");
    ASSERT_EQ(run.stats.packed, 2);
    for (const double v :
         {run.stats.min_x, run.stats.min_y, run.stats.min_z, run.stats.max_x, run.stats.max_y, run.stats.max_z}) {
      EXPECT_EQ(bits(v), bits(last));
    }
  }
}

TEST(E57Pack, BoxKeepsTheLastZeroOfALongRun) {
  // Catches a wide kernel that keeps the box lane by lane and folds the
  // lanes in a fixed order: in a run of 70 whose minimum and maximum are
  // both zero on some axis, the stored zero is that of the last record with
  // a zero there, wherever the two zeros of opposite sign sit (same lane,
  // other lane, other group, the pair and record paths after the groups),
  // and with skipped records among them.
  constexpr std::size_t kRun = 70;
  const std::size_t positions[] = {0, 1, 3, 4, 7, 8, 12, 15, 16, 31, 63, 64, 68, 69};
  for (const bool skips : {false, true}) {
    for (const std::size_t a : positions) {
      for (const std::size_t b : positions) {
        if (a == b) continue;
        std::vector<Rec> recs(kRun);
        for (std::size_t i = 0; i < kRun; ++i) {
          recs[i].x = 1.0 + static_cast<double>(i % 5);     // the minimum's axis: positive elsewhere
          recs[i].y = -1.0 - static_cast<double>(i % 3);    // the maximum's axis: negative elsewhere
          recs[i].z = static_cast<double>(i) * 0.5 - 10.0;  // no zero: a box that is not touched
          if (skips && i % 9 == 5 && i != a && i != b) recs[i].point_invalid = 1;
        }
        recs[a].x = recs[a].y = 0.0;
        recs[b].x = recs[b].y = -0.0;
        SCOPED_TRACE(testing::Message() << "+0 at " << a << ", -0 at " << b << (skips ? ", with skips" : ""));
        const PackRun run = pack(recs);
        const double last = a > b ? 0.0 : -0.0;
        EXPECT_EQ(bits(run.stats.min_x), bits(last));
        EXPECT_EQ(bits(run.stats.max_y), bits(last));
        EXPECT_EQ(run.stats.max_x, 5.0);
        EXPECT_EQ(run.stats.min_y, -3.0);
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(E57Pack, EveryRecordCaseAtEveryPosition) {
  // Catches a fast path over several records at once that treats a record
  // differently by its position (first or second of a group, the run's last
  // record, an odd remainder): each case of the table among plain
  // neighbours, at every position of a 9-record run.
  for (const RecordCase& c : kRecordCases) {
    if ((c.mask & 1u) == 0) continue;  // plain neighbours need bit 0
    for (std::size_t pos = 0; pos < 9; ++pos) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << pos);
      std::vector<Rec> input(9);
      for (std::size_t i = 0; i < input.size(); ++i) {
        input[i].x = static_cast<double>(i) - 3.5;
        input[i].y = 7.0 * static_cast<double>(i % 3);
        input[i].intensity = static_cast<double>(20 * i);
        input[i].colour_invalid = (c.mask & 2u) != 0 && i % 2 == 1;
      }
      input[pos] = c.rec;
      std::vector<Rec> packed(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(pos));
      std::int32_t consumed = static_cast<std::int32_t>(pos), skipped = 0;
      if (c.outcome != Outcome::reject) {
        if (c.outcome == Outcome::pack) packed.push_back(c.rec);
        if (c.outcome == Outcome::skip) ++skipped;
        packed.insert(packed.end(), input.begin() + static_cast<std::ptrdiff_t>(pos) + 1, input.end());
        consumed = 9;
      }
      const PackRun run = pack(input, c.mask);
      expect_stats(run, consumed, packed, skipped);
      expect_points(run, packed);
    }
  }
}

// The rules written out plainly, as the reference for the random runs.
Outcome reference_outcome(const Rec& r, std::uint32_t mask) {
  if (r.colour_invalid > 1 || r.intensity_invalid > 1 || r.point_invalid > 1 || r.reserved0 != 0 || r.reserved1 != 0)
    return Outcome::reject;
  if (r.point_invalid == 1) return Outcome::skip;
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z) || !std::isfinite(r.intensity))
    return Outcome::reject;
  if ((mask >> (r.colour_invalid + 2 * r.intensity_invalid) & 1u) == 0) return Outcome::reject;
  if (r.intensity_invalid == 0 &&
      !(r.intensity >= 0.0 && r.intensity <= 255.0 && std::trunc(r.intensity) == r.intensity))
    return Outcome::reject;
  return Outcome::pack;
}

TEST(E57Pack, RandomRunsMatchTheRules) {
  // Catches any difference between the packer and the plain rules on long
  // mixed runs: skipped points, flags, signed zeros that decide which bits
  // the box keeps, intensities near the limits, rare rejected records, and
  // capacities that end the call anywhere, for several masks. The box is
  // compared bit for bit.
  std::mt19937_64 rng(20261224);
  const double intensities[] = {0.0, -0.0, 1.0, 254.0, 255.0, 255.5, 256.0, -1.0, 0.5, kNaN, 1e10};
  for (int run_index = 0; run_index < 400; ++run_index) {
    const std::uint32_t mask = std::array<std::uint32_t, 6>{15, 15, 1, 3, 5, 2}[run_index % 6];
    const std::size_t n = 1 + rng() % 600;
    const std::int32_t capacity = run_index % 3 == 0 ? static_cast<std::int32_t>(1 + rng() % n) : 4096;
    std::vector<Rec> recs(n);
    for (Rec& r : recs) {
      const unsigned kind = static_cast<unsigned>(rng() % 1000);
      r.x = static_cast<double>(static_cast<std::int64_t>(rng() % 2001) - 1000) * 0.125;
      r.y = static_cast<double>(rng() % 97);
      r.z = -static_cast<double>(rng() % 13);
      r.intensity = static_cast<double>(rng() % 256);
      r.red = static_cast<std::uint8_t>(rng());
      r.colour_invalid = (mask & 2u) != 0 && rng() % 4 == 0;
      if (mask == 2) r.colour_invalid = 1;
      if (kind < 40) {
        r.point_invalid = 1;
        if (kind < 20) r.x = kNaN;
      } else if (kind < 70) {
        r.x = kind % 2 ? 0.0 : -0.0;
        r.y = kind % 4 < 2 ? 0.0 : -0.0;
        r.z = kind % 3 ? -0.0 : 0.0;
      } else if (kind < 90) {
        r.intensity_invalid = 1;
        r.intensity = -7.25;
      } else if (kind < 93) {
        r.intensity = intensities[rng() % std::size(intensities)];
      } else if (kind < 94) {
        r.reserved1 = 1;
      } else if (kind < 95) {
        r.z = kInf;
      }
    }
    SCOPED_TRACE(testing::Message() << "run " << run_index << " mask " << mask << " n " << n << " capacity "
                                    << capacity);
    std::vector<Rec> packed;
    std::int32_t consumed = 0, skipped = 0;
    for (const Rec& r : recs) {
      if (static_cast<std::int32_t>(packed.size()) == capacity) break;
      const Outcome o = reference_outcome(r, mask);
      if (o == Outcome::reject) break;
      if (o == Outcome::skip) ++skipped;
      if (o == Outcome::pack) packed.push_back(r);
      ++consumed;
    }
    const PackRun run = pack(recs, mask, capacity);
    expect_stats(run, consumed, packed, skipped);
    expect_points(run, packed);
    double lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};
    for (const Rec& r : packed) {
      const double c[3] = {r.x, r.y, r.z};
      for (int a = 0; a < 3; ++a) {
        if (c[a] <= lo[a]) lo[a] = c[a];
        if (c[a] >= hi[a]) hi[a] = c[a];
      }
    }
    const double got[6] = {run.stats.min_x, run.stats.min_y, run.stats.min_z,
                           run.stats.max_x, run.stats.max_y, run.stats.max_z};
    const double want[6] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
    for (int a = 0; a < 6; ++a) EXPECT_EQ(bits(got[a]), bits(want[a])) << "box field " << a;
    if (testing::Test::HasFailure()) break;
  }
}

struct CapacityCase {
  const char* name;
  std::vector<Rec> recs;
  std::int32_t capacity;
  std::int32_t packed, skipped;
};

TEST(E57Pack, StopsWhenOutputIsFull) {
  // Catches a capacity test made after looking at the next record (which
  // would count a trailing skip) or one that lets a write past capacity.
  const Rec v{};
  const Rec skip{.x = kNaN, .point_invalid = 1};
  const Rec bad{.reserved0 = 1};
  const CapacityCase cases[] = {
      {"cap1_valid_then_skipped", {v, skip}, 1, 1, 0},       {"cap2_three_valid", {v, v, v}, 2, 2, 0},
      {"cap2_skip_between", {v, skip, v, skip, v}, 2, 2, 1}, {"cap1_valid_then_rejectable", {v, bad}, 1, 1, 0},
      {"cap2_exactly_filled", {skip, v, v}, 2, 2, 1},
  };
  for (const CapacityCase& c : cases) {
    SCOPED_TRACE(c.name);
    // points_bytes exactly 29 * capacity: the guard starts right after.
    const PackRun run = pack(c.recs, 15, c.capacity, static_cast<std::int32_t>(kRaw) * c.capacity);
    const std::vector<Rec> packed(static_cast<std::size_t>(c.packed), v);
    expect_stats(run, c.packed + c.skipped, packed, c.skipped);
    expect_points(run, packed);
  }
}

TEST(E57Pack, NoRecordsResetsStats) {
  // Catches stats left unwritten (or counts not reset) when there is nothing to pack.
  const PackRun run = pack({}, 15, 3);
  EXPECT_FALSE(run.stats_untouched);
  expect_stats(run, 0, {}, 0);
  expect_points(run, {});
  EXPECT_EQ(run.stats.min_x, kInf);
  EXPECT_EQ(run.stats.max_z, -kInf);
}

TEST(E57Pack, FullCallOfMixedRecords) {
  // Catches stride or offset slips that only show over many records: 4096
  // records, every 13th skipped, colour and intensity flags mixed, packed
  // into an output of exactly 4096 points.
  std::vector<Rec> recs(4096);
  std::vector<Rec> packed;
  std::int32_t skipped = 0;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    Rec& r = recs[i];
    r.x = static_cast<double>(i) * 0.25 - 300.0;
    r.y = static_cast<double>((i * 7919) % 4096) * -1.5;
    r.z = static_cast<double>((i * 104729) % 1000) / 8.0;
    r.intensity = static_cast<double>(i % 256);
    r.red = static_cast<std::uint8_t>(i);
    r.green = static_cast<std::uint8_t>(i >> 4);
    r.blue = static_cast<std::uint8_t>(i * 3);
    r.colour_invalid = i % 5 == 0;
    r.intensity_invalid = i % 7 == 0;
    if (r.intensity_invalid) r.intensity = 1e9;
    r.point_invalid = i % 13 == 0;
    if (r.point_invalid) {
      ++skipped;
    } else {
      packed.push_back(r);
    }
  }
  const PackRun run = pack(recs, 15, 4096, 29 * 4096);
  expect_stats(run, 4096, packed, skipped);
  expect_points(run, packed);
}

TEST(E57Pack, GroupsEndingAtTheOutputEnd) {
  // Catches a wide kernel whose whole-register stores reach past a group of
  // points or into the bytes after the output: runs of plain points (some
  // with one skipped record) that fill an output of exactly 29 * capacity
  // bytes, with guard bytes right after, at every length around groups of
  // eight and sixteen.
  for (std::size_t n = 6; n <= 34; ++n) {
    for (const bool with_skip : {false, true}) {
      SCOPED_TRACE(testing::Message() << n << " records" << (with_skip ? ", one skipped" : ""));
      std::vector<Rec> recs(n);
      std::vector<Rec> packed;
      for (std::size_t i = 0; i < n; ++i) {
        recs[i].x = static_cast<double>(i) + 0.5;
        recs[i].red = static_cast<std::uint8_t>(3 * i);
        recs[i].colour_invalid = i % 3 == 1;
        recs[i].intensity = static_cast<double>(i);
        recs[i].point_invalid = with_skip && i == n / 2;
        if (!recs[i].point_invalid) packed.push_back(recs[i]);
      }
      const auto capacity = static_cast<std::int32_t>(packed.size());
      const PackRun run = pack(recs, 15, capacity, static_cast<std::int32_t>(kRaw) * capacity);
      expect_stats(run, static_cast<std::int32_t>(n), packed, with_skip ? 1 : 0);
      expect_points(run, packed);
    }
  }
}

TEST(E57Pack, UnalignedBuffers) {
  // Catches aligned loads or stores on the host's arrays, which carry no
  // alignment: records and points at odd offsets give the same bytes.
  std::vector<Rec> recs(9);
  for (std::size_t i = 0; i < recs.size(); ++i) {
    recs[i].x = static_cast<double>(i) - 4.0;
    recs[i].colour_invalid = i % 3 == 0;
  }
  const PackRun aligned = pack(recs, 15, 9, 29 * 9);
  for (std::size_t offset = 1; offset < 16; offset += 2) {
    SCOPED_TRACE(offset);
    std::vector<std::uint8_t> in(offset + recs.size() * kRec);
    for (std::size_t i = 0; i < recs.size(); ++i) recs[i].write(in.data() + offset + i * kRec);
    std::vector<std::uint8_t> points(offset + 29 * 9 + 64, kGuard);
    E57PackStats stats;
    ASSERT_EQ(voep_pack(in.data() + offset, 9, points.data() + offset, 29 * 9, 15, 9, &stats), 0);
    EXPECT_TRUE(std::equal(aligned.points.begin(), aligned.points.begin() + 29 * 9 + 64, points.begin() + offset));
    EXPECT_EQ(std::memcmp(&stats, &aligned.stats, sizeof stats), 0);
  }
}

struct ArgCase {
  const char* name;
  std::uint32_t mask = 15;
  std::int32_t capacity = 4;
  std::int32_t points_bytes = 29 * 4;
  std::uint32_t count = 2;
  bool null_records = false, null_points = false, null_stats = false;
  std::int32_t status;
};

TEST(E57Pack, ArgumentTests) {
  // Catches a missing or off-by-one argument test, and any write (stats
  // included) by a call that fails one.
  const ArgCase cases[] = {
      {.name = "baseline", .status = 0},
      {.name = "mask_15", .mask = 15, .status = 0},
      {.name = "mask_16", .mask = 16, .status = 1},
      {.name = "mask_max", .mask = UINT32_MAX, .status = 1},
      {.name = "capacity_0", .capacity = 0, .points_bytes = 1000, .status = 1},
      {.name = "capacity_minus_1", .capacity = -1, .points_bytes = 1000, .status = 1},
      {.name = "capacity_int_min", .capacity = INT32_MIN, .points_bytes = 1000, .status = 1},
      {.name = "capacity_4096", .capacity = 4096, .points_bytes = 29 * 4096, .status = 0},
      {.name = "capacity_4097", .capacity = 4097, .points_bytes = 29 * 4097, .status = 1},
      {.name = "count_0", .count = 0, .status = 0},
      {.name = "count_4096", .count = 4096, .status = 0},
      {.name = "count_4097", .count = 4097, .status = 1},
      {.name = "count_max", .count = UINT32_MAX, .status = 1},
      {.name = "records_null", .null_records = true, .status = 1},
      {.name = "records_null_count_0", .count = 0, .null_records = true, .status = 1},
      {.name = "points_null", .null_points = true, .status = 1},
      {.name = "stats_null", .null_stats = true, .status = 1},
      {.name = "points_bytes_one_short", .points_bytes = 29 * 4 - 1, .status = 1},
      {.name = "points_bytes_negative", .points_bytes = -1, .status = 1},
      {.name = "points_bytes_int_min", .points_bytes = INT32_MIN, .status = 1},
      {.name = "mask_and_capacity_bad", .mask = 16, .capacity = 0, .null_stats = true, .status = 1},
  };
  std::vector<std::uint8_t> records(4096 * kRec);
  for (std::size_t i = 0; i < 4096; ++i) Rec{}.write(records.data() + i * kRec);
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> points(static_cast<std::size_t>(std::max(c.points_bytes, 0)) + 64, kGuard);
    E57PackStats stats;
    std::memset(&stats, kStatsGarbage, sizeof stats);
    const std::int32_t status =
        voep_pack(c.null_records ? nullptr : records.data(), c.count, c.null_points ? nullptr : points.data(),
                  c.points_bytes, c.mask, c.capacity, c.null_stats ? nullptr : &stats);
    EXPECT_EQ(status, c.status);
    const auto* sb = reinterpret_cast<const std::uint8_t*>(&stats);
    const bool stats_untouched = std::all_of(sb, sb + sizeof stats, [](std::uint8_t b) { return b == kStatsGarbage; });
    if (c.status != 0) {
      EXPECT_TRUE(stats_untouched);
      EXPECT_TRUE(std::all_of(points.begin(), points.end(), [](std::uint8_t b) { return b == kGuard; }));
    } else {
      const std::int32_t want = static_cast<std::int32_t>(std::min<std::uint32_t>(c.count, c.capacity));
      EXPECT_EQ(stats.consumed, want);
      EXPECT_EQ(stats.packed, want);
    }
  }
}

}  // namespace
