#include "split.hpp"

#include <algorithm>
#include <cstring>

#include "lod_build.hpp"
#include "pool.hpp"
#include "split_state.hpp"
#include "vorda/point_quantize.h"

namespace lod {

using namespace run;

uint64_t sample_position(uint64_t n, uint32_t s, uint32_t t) {
  const unsigned __int128 wide = static_cast<unsigned __int128>(n) * (2ull * t + 1);
  return static_cast<uint64_t>(wide / (2ull * s));
}

namespace {

template <typename Fn>
void run_each(size_t n, Fn fn) {
  for (size_t i = 0; i < n; ++i) fn(i, 0);
}

}  // namespace

IndexSplit split_indexed(const MemoryStore& base, const uint64_t* list, uint64_t n, const SplitPlan& plan, Pool* pool,
                         const SegmentCounts* given, const NextSplit& next) {
  const uint32_t s = plan.sample;
  const uint64_t all = base.count();
  std::vector<uint8_t> unused_points;
  std::vector<uint32_t> unused_ids;
  const uint8_t* points = base.points(0, all, unused_points);
  const uint32_t* ids = base.ids(0, all, unused_ids);
  const uint32_t mode = list ? VOPI_MODE_LISTED : VOPI_MODE_SEQUENTIAL;
  IndexSplit out;
  out.sample_points.resize(static_cast<size_t>(s) * kPointBytes);
  out.sample_ids.resize(s);
  auto call = [&](uint8_t* state, uint64_t at, uint64_t count, std::vector<uint8_t>& samples, uint64_t* lower,
                  uint64_t* upper) {
    check(
        vopi_block(state, points, all * kPointBytes, all, list ? reinterpret_cast<const uint8_t*>(list + at) : nullptr,
                   list ? static_cast<int32_t>(count * 8) : 0, static_cast<uint32_t>(count), mode, samples.data(),
                   static_cast<int32_t>(samples.size()), reinterpret_cast<uint8_t*>(lower),
                   static_cast<int32_t>(count * 8), reinterpret_cast<uint8_t*>(upper), static_cast<int32_t>(count * 8)),
        "vopi_block");
  };
  // The segments counted (side by side with a pool) give the state at each
  // one's start; then the library resumes each, writing where its state
  // says.
  const uint64_t segments = (n + kSegment - 1) / kSegment;
  if (given && given->size() != segments) throw LibraryError("a run's segment counts do not match its length");
  std::vector<SegmentCount> own(given ? 0 : segments);
  auto count = [&](size_t k, unsigned) {
    const uint64_t at = k * kSegment;
    count_segment(
        n, plan, at, std::min(n, at + kSegment),
        [&](uint64_t p) { return coordinate_of(points + (list ? list[p] : p) * kPointBytes, plan.axis); }, own[k]);
  };
  if (given)
    ;
  else if (pool)
    pool->run(segments, count);
  else
    run_each(segments, count);
  const std::vector<State> states = states_from(n, plan, given ? *given : own);
  own = SegmentCounts();
  const State& state = states[segments];
  const uint64_t lower_count = load64(state.data() + kStateLower), upper_count = load64(state.data() + kStateUpper);
  if (lower_count + upper_count + s != n) throw LibraryError("vopi_block: the halves and the sample do not add up");
  // Room for one block beyond each half: a block call needs room for all
  // its points in either half.
  out.lower = IndexList(lower_count + kBlock);
  out.upper = IndexList(upper_count + kBlock);
  // Each half that is split in turn is counted as its indices are written,
  // while the block's points are still in the cache: a counter per segment,
  // joined in order afterwards.
  const uint64_t totals[2] = {lower_count, upper_count};
  SplitPlan next_plans[2];
  std::vector<std::unique_ptr<HalfCounter>> counters[2];
  for (int side = 0; side < 2; ++side) {
    out.counted[side] = totals[side] > 0 && next && next(side, totals[side], next_plans[side]);
    if (!out.counted[side]) continue;
    counters[side].resize(segments);
    for (uint64_t k = 0; k < segments; ++k)
      counters[side][k] = std::make_unique<HalfCounter>(next_plans[side], totals[side],
                                                        load64(states[k].data() + (side ? kStateUpper : kStateLower)));
  }
  std::vector<std::vector<uint8_t>> samples(pool ? pool->size() : 1);
  auto resume = [&](size_t k, unsigned worker) {
    samples[worker].resize(out.sample_points.size());
    State st = states[k];
    const uint64_t at = k * kSegment, length = std::min(kSegment, n - at);
    const uint32_t taken0 = load32(st.data() + kStateTaken);
    for (uint64_t b = 0; b < length; b += kBlock) {
      const uint64_t lower0 = load64(st.data() + kStateLower), upper0 = load64(st.data() + kStateUpper);
      call(st.data(), at + b, std::min(kBlock, length - b), samples[worker], out.lower.data() + lower0,
           out.upper.data() + upper0);
      const uint64_t written[2] = {load64(st.data() + kStateLower) - lower0, load64(st.data() + kStateUpper) - upper0};
      const uint64_t* halves[2] = {out.lower.data() + lower0, out.upper.data() + upper0};
      for (int side = 0; side < 2; ++side)
        if (out.counted[side])
          counters[side][k]->add(written[side], [&](uint64_t i) { return points + halves[side][i] * kPointBytes; });
    }
    const uint32_t taken1 = load32(st.data() + kStateTaken);
    if (taken1 > taken0)
      std::memcpy(out.sample_points.data() + taken0 * kPointBytes, samples[worker].data() + taken0 * kPointBytes,
                  (taken1 - taken0) * kPointBytes);
    if (st != states[k + 1])
      throw LibraryError("vopi_block: a resumed segment did not end in the state its counts foretold");
  };
  if (pool)
    pool->run(segments, resume);
  else
    run_each(segments, resume);
  out.lower.set_size(lower_count);
  out.upper.set_size(upper_count);
  for (int side = 0; side < 2; ++side) {
    if (!out.counted[side]) continue;
    const uint64_t half_segments = (totals[side] + kSegment - 1) / kSegment;
    out.counts[side].resize(half_segments);
    std::vector<bool> started(half_segments, false);
    for (auto& counter : counters[side]) counter->join(out.counts[side], started);
  }
  for (uint32_t t = 0; t < s; ++t) {
    const uint64_t p = sample_position(n, s, t);
    out.sample_ids[t] = ids[list ? list[p] : p];
  }
  return out;
}

void gather_indexed(const MemoryStore& base, const uint64_t* list, uint64_t n, std::vector<uint8_t>& points,
                    std::vector<uint32_t>& ids) {
  const uint64_t all = base.count();
  std::vector<uint8_t> unused_points;
  std::vector<uint32_t> unused_ids;
  const uint8_t* from = base.points(0, all, unused_points);
  const uint32_t* from_ids = base.ids(0, all, unused_ids);
  points.resize(n * kPointBytes);
  ids.resize(n);
  constexpr uint64_t kPiece = 1 << 20;  // well inside a gather's count and byte limits
  for (uint64_t at = 0; at < n; at += kPiece) {
    const uint64_t count = std::min(kPiece, n - at);
    if (list)
      check(vopi_gather(from, all * kPointBytes, all, reinterpret_cast<const uint8_t*>(list + at),
                        static_cast<int32_t>(count * 8), static_cast<uint32_t>(count), VOPI_MODE_LISTED,
                        points.data() + at * kPointBytes, static_cast<int32_t>(count * kPointBytes)),
            "vopi_gather");
    else
      std::memcpy(points.data() + at * kPointBytes, from + at * kPointBytes, count * kPointBytes);
  }
  for (uint64_t i = 0; i < n; ++i) ids[i] = from_ids[list ? list[i] : i];
}

}  // namespace lod
