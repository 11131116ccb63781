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
  std::vector<uint8_t> points, half_points, samples;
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
  // The second pass: each thread resumes a run of whole segments, so that
  // it writes one stretch of each half.
  const uint64_t shares = std::min<uint64_t>(pool ? pool->size() : 1, segments);
  auto share_start = [&](uint64_t j) { return segments * j / shares; };
  std::vector<uint64_t> lower_starts, upper_starts;
  for (uint64_t j = 1; j < shares; ++j) {
    lower_starts.push_back(load64(states[share_start(j)].data() + kStateLower));
    upper_starts.push_back(load64(states[share_start(j)].data() + kStateUpper));
  }
  out.lower = make(lower_total, lower_starts);
  out.upper = make(upper_total, upper_starts);

  std::vector<Scratch> scratch(shares);
  auto segment = [&](size_t k, Scratch& sc) {
    sc.lower.resize(kBlock);
    sc.upper.resize(kBlock);
    sc.half_points.resize(kBlock * kPointBytes);
    sc.half_ids.resize(kBlock);
    State st = states[k];
    const uint64_t at = k * kSegment, length = std::min(kSegment, n - at);
    // The samples were taken in the first pass; the block calls of this one
    // write them again into the worker's own array.
    std::vector<uint8_t>& samples = sc.samples;
    samples.resize(out.sample_points.size());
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
  auto share = [&](size_t j, unsigned) {
    for (uint64_t k = share_start(j); k < share_start(j + 1); ++k) segment(k, scratch[j]);
  };
  if (pool)
    pool->run(shares, share);
  else
    for (size_t j = 0; j < shares; ++j) share(j, 0);
  return out;
}

IndexSplit split_indexed(const MemoryStore& base, const uint64_t* list, uint64_t n, const SplitPlan& plan, Pool* pool) {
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
    check(vopi_block(state, points, all * kPointBytes, all, list ? reinterpret_cast<const uint8_t*>(list + at) : nullptr,
                     list ? static_cast<int32_t>(count * 8) : 0, static_cast<uint32_t>(count), mode, samples.data(),
                     static_cast<int32_t>(samples.size()), reinterpret_cast<uint8_t*>(lower),
                     static_cast<int32_t>(count * 8), reinterpret_cast<uint8_t*>(upper), static_cast<int32_t>(count * 8)),
          "vopi_block");
  };
  State state;
  check(vop_init(state.data(), static_cast<int64_t>(n), s, plan.axis, plan.value), "vop_init");
  const uint64_t segments = (n + kSegment - 1) / kSegment;
  if (!pool || segments < 2) {
    // One pass straight into the halves, each with room for the whole run.
    out.lower.resize(n + kBlock);
    out.upper.resize(n + kBlock);
    for (uint64_t b = 0; b < n; b += kBlock)
      call(state.data(), b, std::min(kBlock, n - b), out.sample_points,
           out.lower.data() + load64(state.data() + kStateLower), out.upper.data() + load64(state.data() + kStateUpper));
  } else {
    // The first pass records the state at each segment's start; then the
    // segments resume side by side, each writing where its state says.
    std::vector<State> states(segments + 1);
    std::vector<uint64_t> lower(kBlock), upper(kBlock);
    for (uint64_t k = 0; k < segments; ++k) {
      states[k] = state;
      const uint64_t at = k * kSegment, length = std::min(kSegment, n - at);
      for (uint64_t b = 0; b < length; b += kBlock)
        call(state.data(), at + b, std::min(kBlock, length - b), out.sample_points, lower.data(), upper.data());
    }
    states[segments] = state;
    out.lower.resize(load64(state.data() + kStateLower) + kBlock);
    out.upper.resize(load64(state.data() + kStateUpper) + kBlock);
    std::vector<std::vector<uint8_t>> samples(pool->size());
    pool->run(segments, [&](size_t k, unsigned worker) {
      samples[worker].resize(out.sample_points.size());
      State st = states[k];
      const uint64_t at = k * kSegment, length = std::min(kSegment, n - at);
      for (uint64_t b = 0; b < length; b += kBlock)
        call(st.data(), at + b, std::min(kBlock, length - b), samples[worker],
             out.lower.data() + load64(st.data() + kStateLower), out.upper.data() + load64(st.data() + kStateUpper));
      if (st != states[k + 1]) throw LibraryError("vopi_block: a resumed segment did not end in the state of one pass");
    });
  }
  out.lower_count = load64(state.data() + kStateLower);
  out.upper_count = load64(state.data() + kStateUpper);
  if (out.lower_count + out.upper_count + s != n)
    throw LibraryError("vopi_block: the halves and the sample do not add up");
  for (std::vector<uint64_t>* half : {&out.lower, &out.upper}) {
    const size_t used = half == &out.lower ? out.lower_count : out.upper_count;
    half->resize(used);
    // The smaller half of a one-pass split had room for the whole run.
    if (half->capacity() > 2 * used + kBlock) half->shrink_to_fit();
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
