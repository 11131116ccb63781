#include "split.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "lod_build.hpp"

#include "pool.hpp"
#include "vorda/point_quantize.h"

namespace lod {
namespace {

constexpr uint64_t kBlock = VOP_MAX_BLOCK_COUNT;
// Points of a segment of the side-by-side split: enough segments for every
// thread, few enough that the saved states stay small.
constexpr uint64_t kSegment = 16 * kBlock;

// SplitState fields the host reads.
constexpr size_t kStateLower = 24, kStateUpper = 32, kStateTaken = 44;
using State = std::array<uint8_t, VOP_STATE_SIZE>;

uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint32_t load32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

const std::vector<uint64_t>& identity() {
  static const std::vector<uint64_t> list = [] {
    std::vector<uint64_t> v(kBlock);
    for (uint64_t i = 0; i < kBlock; ++i) v[i] = i;
    return v;
  }();
  return list;
}

void check(int32_t status, const char* what) {
  if (status != VOP_STATUS_OK) throw LibraryError(std::string(what) + " returned status " + std::to_string(status));
}

// One block call over points `block` (n of them, local indices 0 .. n-1).
void block_call(uint8_t* state, const uint8_t* block, uint64_t n, std::vector<uint8_t>& samples, uint64_t* lower,
                uint64_t* upper) {
  check(vopi_block(state, block, n * kPointBytes, n, reinterpret_cast<const uint8_t*>(identity().data()),
                   static_cast<int32_t>(n * 8), static_cast<uint32_t>(n), VOPI_MODE_LISTED, samples.data(),
                   static_cast<int32_t>(samples.size()), reinterpret_cast<uint8_t*>(lower), static_cast<int32_t>(n * 8),
                   reinterpret_cast<uint8_t*>(upper), static_cast<int32_t>(n * 8)),
        "vopi_block");
}

struct Scratch {
  std::vector<uint8_t> points, half_points;
  std::vector<uint32_t> ids, half_ids;
  std::vector<uint64_t> lower, upper;
};

// Gathers `count` points named by local indices into `out` at point `at`.
void gather_into(Store& out, uint64_t at, const uint8_t* block, uint64_t n, const uint32_t* ids, const uint64_t* index,
                 uint64_t count, Scratch& s) {
  if (count == 0) return;
  auto* memory = out.in_memory() ? static_cast<MemoryStore*>(&out) : nullptr;
  uint8_t* points = memory ? memory->point_data() + at * kPointBytes : s.half_points.data();
  uint32_t* out_ids = memory ? memory->id_data() + at : s.half_ids.data();
  check(vopi_gather(block, n * kPointBytes, n, reinterpret_cast<const uint8_t*>(index), static_cast<int32_t>(count * 8),
                    static_cast<uint32_t>(count), VOPI_MODE_LISTED, points, static_cast<int32_t>(count * kPointBytes)),
        "vopi_gather");
  for (uint64_t i = 0; i < count; ++i) out_ids[i] = ids[index[i]];
  if (!memory) out.write(at, count, points, out_ids);
}

}  // namespace

uint64_t sample_position(uint64_t n, uint32_t s, uint32_t t) {
  const unsigned __int128 wide = static_cast<unsigned __int128>(n) * (2ull * t + 1);
  return static_cast<uint64_t>(wide / (2ull * s));
}

SplitResult split(const Store& in, const SplitPlan& plan, Pool* pool, const MakeStore& make) {
  const uint64_t n = in.count();
  const uint32_t s = plan.sample;
  SplitResult out;
  out.sample_points.resize(static_cast<size_t>(s) * kPointBytes);
  out.sample_ids.resize(s);

  // The first pass: the state at every segment's start, and the halves'
  // sizes from the last one.
  const uint64_t segments = (n + kSegment - 1) / kSegment;
  std::vector<State> states(segments + 1);
  State state;
  check(vop_init(state.data(), static_cast<int64_t>(n), s, plan.axis, plan.value), "vop_init");
  {
    Scratch scratch;
    scratch.lower.resize(kBlock);
    scratch.upper.resize(kBlock);
    const unsigned window = pool && !in.in_memory() ? pool->size() : 1;
    std::vector<std::vector<uint8_t>> read(window);
    for (uint64_t first_segment = 0; first_segment < segments; first_segment += window) {
      const uint64_t count = std::min<uint64_t>(window, segments - first_segment);
      std::vector<const uint8_t*> views(count);
      auto fetch = [&](size_t i, unsigned) {
        const uint64_t at = (first_segment + i) * kSegment;
        views[i] = in.points(at, std::min(kSegment, n - at), read[i]);
      };
      if (window > 1)
        pool->run(count, fetch);
      else
        for (size_t i = 0; i < count; ++i) fetch(i, 0);
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t k = first_segment + i, at = k * kSegment, length = std::min(kSegment, n - at);
        states[k] = state;
        for (uint64_t b = 0; b < length; b += kBlock)
          block_call(state.data(), views[i] + b * kPointBytes, std::min(kBlock, length - b), out.sample_points,
                     scratch.lower.data(), scratch.upper.data());
      }
    }
  }
  states[segments] = state;
  const uint64_t lower_total = load64(state.data() + kStateLower), upper_total = load64(state.data() + kStateUpper);
  if (lower_total + upper_total + s != n) throw LibraryError("vopi_block: the halves and the sample do not add up");
  out.lower = make(lower_total);
  out.upper = make(upper_total);

  // The second pass, segment by segment on any thread.
  std::vector<Scratch> scratch(pool ? pool->size() : 1);
  auto segment = [&](size_t k, unsigned worker) {
    Scratch& sc = scratch[worker];
    sc.lower.resize(kBlock);
    sc.upper.resize(kBlock);
    sc.half_points.resize(kBlock * kPointBytes);
    sc.half_ids.resize(kBlock);
    State st = states[k];
    const uint64_t at = k * kSegment, length = std::min(kSegment, n - at);
    // Each worker writes only its own sample records; the block calls get
    // the whole array, as the run's sample array.
    std::vector<uint8_t> samples(out.sample_points.size());
    for (uint64_t b = 0; b < length; b += kBlock) {
      const uint64_t count = std::min(kBlock, length - b);
      const uint8_t* block = in.points(at + b, count, sc.points);
      const uint32_t* ids = in.ids(at + b, count, sc.ids);
      const uint64_t lower0 = load64(st.data() + kStateLower), upper0 = load64(st.data() + kStateUpper);
      const uint32_t taken0 = load32(st.data() + kStateTaken);
      block_call(st.data(), block, count, samples, sc.lower.data(), sc.upper.data());
      const uint64_t lower1 = load64(st.data() + kStateLower), upper1 = load64(st.data() + kStateUpper);
      const uint32_t taken1 = load32(st.data() + kStateTaken);
      gather_into(*out.lower, lower0, block, count, ids, sc.lower.data(), lower1 - lower0, sc);
      gather_into(*out.upper, upper0, block, count, ids, sc.upper.data(), upper1 - upper0, sc);
      for (uint32_t t = taken0; t < taken1; ++t) out.sample_ids[t] = ids[sample_position(n, s, t) - at - b];
    }
    if (st != states[k + 1]) throw LibraryError("vopi_block: a resumed segment did not end in the state of one pass");
  };
  if (pool)
    pool->run(segments, segment);
  else
    for (size_t k = 0; k < segments; ++k) segment(k, 0);
  return out;
}

}  // namespace lod
