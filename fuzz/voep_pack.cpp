// voep_pack on records, mask, capacity and lengths taken from the input. The
// records are either the raw input bytes or records assembled from them
// (flags mostly 0 or 1, coordinates and intensities from a palette of
// whole, fractional, huge, infinite and NaN values), so that long runs get
// packed as well as rejected. Checked on every call: status 1 exactly for
// bad arguments, and then nothing written; otherwise consumed = packed +
// skipped, the box covers exactly the packed points, each packed point is
// its record converted, and no byte past the packed records is written.
// The points and records buffers are sized exactly, so AddressSanitizer
// catches any access beyond them. Every kernel the processor runs, each
// forced, must leave the same points and statistics.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz_support.hpp"
#include "kernel.hpp"
#include "pack.hpp"
#include "vorda/e57_pack.h"

namespace {

constexpr std::uint32_t kRecord = 40;
constexpr std::uint32_t kPoint = 29;
constexpr std::uint8_t kFill = 0xC3;

double palette(std::uint8_t pick, fuzz::Rng& rng) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  switch (pick % 16) {
    case 0:
      return 0.0;
    case 1:
      return -0.0;
    case 2:
      return 255.0;
    case 3:
      return 255.5;
    case 4:
      return 256.0;
    case 5:
      return -1.0;
    case 6:
      return 12.5;
    case 7:
      return inf;
    case 8:
      return -inf;
    case 9:
      return std::numeric_limits<double>::quiet_NaN();
    case 10:
      return 1e300;
    case 11:
      return static_cast<double>(rng.below(256));
    default: {
      double v;
      const std::uint64_t bits = rng.next();
      std::memcpy(&v, &bits, sizeof v);
      return (pick & 0x10) ? v : static_cast<double>(static_cast<std::int32_t>(bits)) / 8.0;
    }
  }
}

void assemble(std::uint8_t* r, FuzzedDataProvider& in, fuzz::Rng& rng) {
  const std::uint32_t shape =
      in.remaining_bytes() >= 4 ? in.ConsumeIntegral<std::uint32_t>() : static_cast<std::uint32_t>(rng.next());
  for (int f = 0; f < 4; ++f) fuzz::store_double(r + 8 * f, palette(static_cast<std::uint8_t>(shape >> (5 * f)), rng));
  const std::uint64_t colour = rng.next();
  std::memcpy(r + 32, &colour, 3);
  // One flag in 64 is out of range, one reserved byte in 128 is set.
  auto flag = [&](int bit) -> std::uint8_t {
    const std::uint32_t v = rng.below(128);
    return v == 0 ? static_cast<std::uint8_t>(2 + rng.below(254)) : ((shape >> (20 + bit)) & 1);
  };
  r[35] = flag(0);
  r[36] = flag(1);
  r[37] = (shape >> 22) % 5 == 0 ? 1 : flag(3) & ~1u;  // a fifth of the points skipped
  r[38] = rng.below(256) == 0 ? 1 : 0;
  r[39] = rng.below(256) == 0 ? 0x80 : 0;
}

// A minimum takes a coordinate that is less than or equal to it, a maximum
// one that is greater than or equal to it (so -0.0 after 0.0 is kept).
void widen(double& lo, double& hi, double v) {
  if (v <= lo) lo = v;
  if (v >= hi) hi = v;
}

struct Expected {
  std::int32_t status = 1;
  std::vector<std::uint8_t> points;  // the packed RawPoints
  double lo[3], hi[3];
  std::int32_t consumed = 0, packed = 0, skipped = 0;
};

Expected model(const std::uint8_t* records, std::uint32_t record_count, bool points_null, std::int32_t points_bytes,
               std::uint32_t mask, std::int32_t capacity, bool stats_null) {
  Expected e;
  if (mask > 15 || capacity < 1 || capacity > 4096 || record_count > 4096 || records == nullptr || points_null ||
      stats_null || points_bytes < 29 * capacity) {
    return e;
  }
  e.status = 0;
  for (int k = 0; k < 3; ++k) {
    e.lo[k] = std::numeric_limits<double>::infinity();
    e.hi[k] = -std::numeric_limits<double>::infinity();
  }
  for (std::uint32_t i = 0; i < record_count; ++i) {
    const std::uint8_t* r = records + kRecord * i;
    if (e.packed == capacity) break;
    if (r[35] > 1 || r[36] > 1 || r[37] > 1 || r[38] != 0 || r[39] != 0) break;
    if (r[37] == 1) {
      ++e.skipped;
      ++e.consumed;
      continue;
    }
    double v[4];
    for (int f = 0; f < 4; ++f) v[f] = fuzz::load_double(r + 8 * f);
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]) || !std::isfinite(v[3])) break;
    if (((mask >> (r[35] + 2 * r[36])) & 1) == 0) break;
    if (r[36] == 0 && (v[3] < 0.0 || v[3] > 255.0 || v[3] != std::trunc(v[3]))) break;
    std::uint8_t p[kPoint];
    std::memcpy(p, r, 24);
    for (int c = 0; c < 3; ++c) p[24 + c] = r[35] ? 200 : r[32 + c];
    p[27] = r[36] ? 0 : static_cast<std::uint8_t>(v[3]);
    p[28] = 0;
    e.points.insert(e.points.end(), p, p + kPoint);
    for (int k = 0; k < 3; ++k) {
      widen(e.lo[k], e.hi[k], v[k]);
    }
    ++e.packed;
    ++e.consumed;
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t knobs = in.ConsumeIntegral<std::uint8_t>();
  // Half the calls take a few records, the rest up to the full 4096.
  const bool few = in.ConsumeBool();
  std::uint32_t record_count = in.ConsumeIntegral<std::uint16_t>() % (few ? 65 : 4097);
  if ((knobs & 0x07) == 0) record_count = in.ConsumeIntegralInRange<std::uint32_t>(4096, 4100);
  std::int32_t capacity = 1 + in.ConsumeIntegral<std::uint16_t>() % 4096;
  if ((knobs & 0x38) == 0) capacity = in.ConsumeIntegralInRange<std::int32_t>(-2, 4098);
  std::uint32_t mask = in.ConsumeIntegral<std::uint8_t>();
  if (knobs & 0x40) mask &= 15;
  const std::int32_t slack = in.ConsumeIntegralInRange<std::int32_t>(-1, 40);
  const std::uint8_t nulls = in.ConsumeIntegral<std::uint8_t>();  // one call in 32 passes a null
  const bool raw = knobs & 0x80;
  fuzz::Rng rng{in.ConsumeIntegral<std::uint64_t>()};

  const std::int32_t points_bytes =
      capacity >= 1 && capacity <= 4096 ? kPoint * capacity + slack : in.ConsumeIntegralInRange<std::int32_t>(-1, 200);
  fuzz::Buffer records(static_cast<std::size_t>(kRecord) * std::min<std::uint32_t>(record_count, 4100), 0);
  for (std::uint32_t i = 0; i < record_count; ++i) {
    std::uint8_t* r = records.data() + kRecord * i;
    if (raw) {
      const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(kRecord);
      if (!bytes.empty()) std::memcpy(r, bytes.data(), bytes.size());
      for (std::size_t b = bytes.size(); b < kRecord; ++b) r[b] = static_cast<std::uint8_t>(rng.next());
    } else {
      assemble(r, in, rng);
    }
  }
  fuzz::Buffer pristine(records.size(), 0);
  std::memcpy(pristine.data(), records.data(), records.size());

  fuzz::Buffer points(static_cast<std::size_t>(std::max(points_bytes, 0)), kFill);
  E57PackStats stats;
  std::memset(&stats, kFill, sizeof stats);
  const std::uint8_t* records_arg = (nulls & 0x1F) == 1 ? nullptr : records.data();
  std::uint8_t* points_arg = (nulls & 0x1F) == 2 ? nullptr : points.data();
  E57PackStats* stats_arg = (nulls & 0x1F) == 3 ? nullptr : &stats;

  const std::int32_t status = voep_pack(records_arg, record_count, points_arg, points_bytes, mask, capacity, stats_arg);
  const Expected e =
      model(records_arg, record_count, points_arg == nullptr, points_bytes, mask, capacity, stats_arg == nullptr);
  FUZZ_CHECK(records.same_as(pristine));
  FUZZ_CHECK(status == e.status);
  if (status != 0) {
    FUZZ_CHECK(points.untouched_from(0, kFill));
    const auto* s = reinterpret_cast<const std::uint8_t*>(&stats);
    for (std::size_t i = 0; i < sizeof stats; ++i) FUZZ_CHECK(s[i] == kFill);
    return 0;
  }
  FUZZ_CHECK(stats.consumed == stats.packed + stats.skipped);
  FUZZ_CHECK(stats.packed <= capacity && static_cast<std::uint32_t>(stats.consumed) <= record_count);
  FUZZ_CHECK(stats.consumed == e.consumed && stats.packed == e.packed && stats.skipped == e.skipped);
  FUZZ_CHECK(stats.reserved == 0);
  const double got_lo[3] = {stats.min_x, stats.min_y, stats.min_z};
  const double got_hi[3] = {stats.max_x, stats.max_y, stats.max_z};
  for (int k = 0; k < 3; ++k) {
    // The box of the written points, recomputed from the output itself.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::int32_t i = 0; i < stats.packed; ++i) {
      const double v = fuzz::load_double(points.data() + kPoint * i + 8 * k);
      widen(lo, hi, v);
    }
    FUZZ_CHECK(fuzz::bits_of(got_lo[k]) == fuzz::bits_of(lo) && fuzz::bits_of(got_hi[k]) == fuzz::bits_of(hi));
    FUZZ_CHECK(fuzz::bits_of(got_lo[k]) == fuzz::bits_of(e.lo[k]) &&
               fuzz::bits_of(got_hi[k]) == fuzz::bits_of(e.hi[k]));
  }
  FUZZ_CHECK(e.points.empty() || std::memcmp(points.data(), e.points.data(), e.points.size()) == 0);
  FUZZ_CHECK(points.untouched_from(static_cast<std::size_t>(kPoint) * stats.packed, kFill));

  // Every kernel the processor runs, each forced, leaves what the export did.
  for (int k = 0; k <= static_cast<int>(vorda::e57::supported_kernel()); ++k) {
    fuzz::Buffer again(points.size(), kFill);
    E57PackStats again_stats;
    std::memset(&again_stats, kFill, sizeof again_stats);
    const std::int32_t again_status =
        vorda::e57::pack_with(static_cast<vorda::e57::Kernel>(k), records.data(), record_count, again.data(),
                              points_bytes, mask, capacity, &again_stats);
    FUZZ_CHECK(again_status == 0 && again.same_as(points));
    FUZZ_CHECK(std::memcmp(&again_stats, &stats, sizeof stats) == 0);
  }
  return 0;
}
