// One block call (vop_block, vopi_block or vopi2_block) on a state record
// and arguments taken from the input. The record is the raw input, or made
// by vop_init and advanced by earlier blocks, and then perhaps damaged in
// one field; the block's count, mode, indices or ids, base id and buffer
// lengths come from the input too (mostly valid, sometimes one step off).
// Checked: a refused call writes nothing, neither the record nor an output
// byte; a record that state_ok refuses is never accepted; an accepted call
// leaves a record that state_ok accepts, advanced by exactly the block, with
// the block's points placed as the model of the schedule and the halves
// says, and nothing written outside the entries it reports.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz_support.hpp"
#include "split_state.hpp"
#include "vorda/point_quantize.h"

namespace {

constexpr std::uint32_t kPoint = 29;
constexpr std::uint8_t kFill = 0xD7;
using Bytes = std::vector<std::uint8_t>;
namespace split = vorda::split;

double palette(std::uint32_t pick) {
  constexpr double table[] = {-1.0,
                              0.0,
                              -0.0,
                              0.5,
                              1.0,
                              2.0,
                              std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::infinity()};
  return table[pick % 8];
}

std::uint64_t position(std::uint64_t n, std::uint32_t s, std::uint32_t t) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(n) * (2ull * t + 1) / (2ull * s));
}

// Applies one block of records (in run order) to a decoded valid state, as
// the schedule and the rule for the halves describe it.
void model_block(split::SplitState& st, const Bytes& block, Bytes& samples_at, std::vector<std::uint32_t>& sample_slots,
                 std::vector<std::uint32_t>& lower, std::vector<std::uint32_t>& upper) {
  double split_value;
  std::memcpy(&split_value, &st.split_bits, sizeof split_value);
  const std::uint32_t count = static_cast<std::uint32_t>(block.size() / kPoint);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t p = static_cast<std::uint64_t>(st.processed) + i;
    const std::uint8_t* r = block.data() + kPoint * i;
    if (p == st.next_sample) {
      samples_at.insert(samples_at.end(), r, r + kPoint);
      sample_slots.push_back(st.samples_taken);
      ++st.samples_taken;
      st.next_sample = st.samples_taken == st.sample_count
                           ? UINT64_MAX
                           : position(static_cast<std::uint64_t>(st.total), st.sample_count, st.samples_taken);
      continue;
    }
    const double v = fuzz::load_double(r + 8 * st.axis);
    bool up;
    if (std::isnan(v) || std::isnan(split_value))
      up = true;
    else if (v < split_value)
      up = false;
    else if (v > split_value)
      up = true;
    else
      up = st.lower_count > st.upper_count;
    (up ? upper : lower).push_back(i);
    ++(up ? st.upper_count : st.lower_count);
  }
  st.processed += count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t knobs = in.ConsumeIntegral<std::uint8_t>();
  const std::uint32_t form = knobs % 3;  // 0 vop_block, 1 vopi_block, 2 vopi2_block
  fuzz::Rng rng{in.ConsumeIntegral<std::uint64_t>()};

  // The state record.
  std::uint8_t state[64];
  const std::uint32_t origin = (knobs >> 2) & 3;
  if (origin == 0) {
    const Bytes raw = in.ConsumeBytes<std::uint8_t>(64);
    std::memset(state, 0, sizeof state);
    if (!raw.empty()) std::memcpy(state, raw.data(), raw.size());
  } else {
    const std::int64_t total =
        in.ConsumeBool() ? in.ConsumeIntegral<std::uint16_t>() % 3000 : in.ConsumeIntegral<std::int64_t>() & INT64_MAX;
    const std::uint32_t s =
        static_cast<std::uint32_t>(std::min<std::int64_t>(total, in.ConsumeIntegral<std::uint16_t>() % 80));
    if (vop_init(state, total, s, in.ConsumeIntegral<std::uint8_t>() % 3,
                 palette(in.ConsumeIntegral<std::uint8_t>())) != 0)
      return 0;
    // Advance through a few earlier blocks (for huge totals the record is
    // still made valid, but early in the run).
    const std::uint32_t earlier = in.ConsumeIntegral<std::uint8_t>() % 4;
    for (std::uint32_t b = 0; b < earlier; ++b) {
      const split::SplitState st = split::load_state(state);
      const std::uint32_t count =
          static_cast<std::uint32_t>(std::min<std::int64_t>(st.total - st.processed, 1 + rng.below(300)));
      Bytes pts(kPoint * count);
      for (std::uint32_t i = 0; i < count; ++i)
        fuzz::store_double(pts.data() + kPoint * i + 8 * st.axis, palette(static_cast<std::uint32_t>(rng.next())));
      Bytes samples(kPoint * st.sample_count), lo(kPoint * count), up(kPoint * count);
      FUZZ_CHECK(vop_block(state, pts.data(), static_cast<std::int32_t>(pts.size()), count, samples.data(),
                           static_cast<std::int32_t>(samples.size()), lo.data(), static_cast<std::int32_t>(lo.size()),
                           up.data(), static_cast<std::int32_t>(up.size())) == 0);
    }
    if (origin == 3) {
      // Damage one field: a byte flipped, or one field moved by one.
      const std::uint8_t at = in.ConsumeIntegral<std::uint8_t>() % 64;
      if (in.ConsumeBool()) {
        state[at] ^= static_cast<std::uint8_t>(1u << (rng.below(8)));
      } else {
        const std::uint32_t field = at / 8;
        const std::uint64_t v = fuzz::load_le64(state + 8 * field);
        fuzz::store_le64(state + 8 * field, in.ConsumeBool() ? v + 1 : v - 1);
      }
    }
  }
  const split::SplitState before = split::load_state(state);
  const bool valid_before = split::state_ok(before);
  std::uint8_t pristine_state[64];
  std::memcpy(pristine_state, state, 64);

  // The block.
  std::uint32_t count = in.ConsumeIntegral<std::uint16_t>() % 400;
  if (in.ConsumeIntegral<std::uint8_t>() == 0xA5) count = in.PickValueInArray<std::uint32_t>({16384, 16385});
  if (valid_before && in.ConsumeBool()) {
    count = static_cast<std::uint32_t>(std::min<std::int64_t>(count, before.total - before.processed));
  }
  const std::uint8_t offs = in.ConsumeIntegral<std::uint8_t>();  // which length (if any) is one short
  const std::uint32_t mode = (offs & 0x70) == 0x70 ? 2 : (offs >> 4) & 1;
  const std::uint32_t s = std::min<std::uint32_t>(before.sample_count, valid_before ? 32767 : 64);
  const std::uint32_t entry = form == 0 ? kPoint : 8;
  const std::uint64_t window = count + in.ConsumeIntegral<std::uint8_t>() % 50;  // points of the array / window
  // A window from id 0, or one starting just below the run position.
  const std::int64_t back = in.ConsumeIntegral<std::uint8_t>() % 9;
  const std::int64_t base_id = form != 2 || back == 8 ? 0 : before.processed > back ? before.processed - back : 0;

  Bytes points(kPoint * (form == 0 ? count : window));
  for (std::size_t j = 0; j < points.size() / kPoint; ++j) {
    std::uint8_t* r = points.data() + kPoint * j;
    const std::uint32_t shape =
        in.remaining_bytes() > 0 ? in.ConsumeIntegral<std::uint8_t>() : static_cast<std::uint32_t>(rng.next());
    for (int k = 0; k < 3; ++k) fuzz::store_double(r + 8 * k, palette(shape >> k));
    const std::uint64_t tail = rng.next();
    std::memcpy(r + 24, &tail, 5);
  }
  // Listed indices (vopi: any order, repeats, one in 128 out of range) or ids
  // (vopi2: rising inside the window, now and then a repeat or a step out).
  std::vector<std::uint64_t> list(count);
  std::uint64_t id = static_cast<std::uint64_t>(base_id);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (form == 1) {
      list[i] = rng.below(128) == 0 ? window + rng.below(3)
                                    : rng.below(static_cast<std::uint32_t>(std::max<std::uint64_t>(window, 1)));
    } else {
      const std::uint32_t step = rng.below(512) == 0 ? 0 : 1;
      list[i] = id;
      id += step;
      if (rng.below(64) == 0) ++id;
    }
  }
  Bytes listed(8 * count);
  for (std::uint32_t i = 0; i < count; ++i) fuzz::store_le64(listed.data() + 8 * i, list[i]);

  const std::int32_t points_bytes = static_cast<std::int32_t>(points.size()) - ((offs & 7) == 1 ? 1 : 0);
  const std::int32_t samples_bytes = static_cast<std::int32_t>(kPoint * s) - ((offs & 7) == 2 ? 1 : 0);
  const std::int32_t lower_bytes = static_cast<std::int32_t>(entry * count) - ((offs & 7) == 3 ? 1 : 0);
  const std::int32_t upper_bytes = static_cast<std::int32_t>(entry * count) - ((offs & 7) == 4 ? 1 : 0);
  const std::int32_t list_bytes = mode == 0 ? static_cast<std::int32_t>(listed.size()) - ((offs & 7) == 5 ? 1 : 0) : 0;
  fuzz::Buffer samples(static_cast<std::size_t>(std::max(samples_bytes, 0)), kFill);
  fuzz::Buffer lower(static_cast<std::size_t>(std::max(lower_bytes, 0)), kFill);
  fuzz::Buffer upper(static_cast<std::size_t>(std::max(upper_bytes, 0)), kFill);
  fuzz::Buffer input(static_cast<std::size_t>(std::max(points_bytes, 0)), 0);
  if (input.size() > 0) std::memcpy(input.data(), points.data(), input.size());
  const std::uint8_t* list_arg = mode == 0 ? listed.data() : ((offs & 7) == 6 ? listed.data() : nullptr);

  std::int32_t status;
  switch (form) {
    case 0:
      status = vop_block(state, input.data(), points_bytes, count, samples.data(), samples_bytes, lower.data(),
                         lower_bytes, upper.data(), upper_bytes);
      break;
    case 1:
      status =
          vopi_block(state, input.data(), static_cast<std::uint64_t>(points_bytes), window, list_arg, list_bytes, count,
                     mode, samples.data(), samples_bytes, lower.data(), lower_bytes, upper.data(), upper_bytes);
      break;
    default:
      status = vopi2_block(state, input.data(), static_cast<std::uint64_t>(points_bytes), window, base_id, list_arg,
                           list_bytes, count, mode, samples.data(), samples_bytes, lower.data(), lower_bytes,
                           upper.data(), upper_bytes);
      break;
  }
  FUZZ_CHECK(status >= 0 && status <= 5);
  if (count <= 16384 && !valid_before) FUZZ_CHECK(status == 4 || status == 1);
  if (status != 0) {
    FUZZ_CHECK(std::memcmp(state, pristine_state, 64) == 0);
    FUZZ_CHECK(samples.untouched_from(0, kFill) && lower.untouched_from(0, kFill) && upper.untouched_from(0, kFill));
    return 0;
  }
  FUZZ_CHECK(valid_before);
  const split::SplitState after = split::load_state(state);
  FUZZ_CHECK(split::state_ok(after));

  // The block's records in run order, then the model.
  Bytes block;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t record = i;
    if (form == 1) record = mode == 0 ? list[i] : static_cast<std::uint64_t>(before.processed) + i;
    if (form == 2) record = (mode == 0 ? list[i] : static_cast<std::uint64_t>(before.processed) + i) - base_id;
    block.insert(block.end(), points.begin() + kPoint * record, points.begin() + kPoint * (record + 1));
  }
  split::SplitState want = before;
  Bytes sample_records;
  std::vector<std::uint32_t> slots, lower_at, upper_at;
  model_block(want, block, sample_records, slots, lower_at, upper_at);
  std::uint8_t want_bytes[64];
  split::store_state(want_bytes, want);
  FUZZ_CHECK(std::memcmp(state, want_bytes, 64) == 0);

  for (std::size_t t = 0; t < slots.size(); ++t) {
    FUZZ_CHECK(std::memcmp(samples.data() + kPoint * slots[t], sample_records.data() + kPoint * t, kPoint) == 0);
  }
  Bytes untouched(samples.data(), samples.data() + samples.size());
  for (std::uint32_t t : slots) std::memset(untouched.data() + kPoint * t, kFill, kPoint);
  FUZZ_CHECK(std::all_of(untouched.begin(), untouched.end(), [](std::uint8_t b) { return b == kFill; }));
  for (const auto& [out, at] : {std::pair{&lower, &lower_at}, std::pair{&upper, &upper_at}}) {
    for (std::size_t e = 0; e < at->size(); ++e) {
      const std::uint32_t i = (*at)[e];
      if (form == 0) {
        FUZZ_CHECK(std::memcmp(out->data() + kPoint * e, block.data() + kPoint * i, kPoint) == 0);
      } else {
        const std::uint64_t value = mode == 0 ? list[i] : static_cast<std::uint64_t>(before.processed) + i;
        FUZZ_CHECK(fuzz::load_le64(out->data() + 8 * e) == value);
      }
    }
    FUZZ_CHECK(out->untouched_from(entry * at->size(), kFill));
  }
  return 0;
}
