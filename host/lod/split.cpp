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
uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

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

namespace {

void store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The first sample at or after run position a.
uint32_t first_sample_from(uint64_t n, uint32_t s, uint64_t a) {
  if (s == 0 || n == 0) return 0;
  uint64_t t = static_cast<uint64_t>(static_cast<unsigned __int128>(a) * s / n);
  if (t > s) t = s;
  while (t > 0 && sample_position(n, s, static_cast<uint32_t>(t - 1)) >= a) --t;
  while (t < s && sample_position(n, s, static_cast<uint32_t>(t)) < a) ++t;
  return static_cast<uint32_t>(t);
}

// What a segment holds besides its samples: its points below and above the
// split value, and for each point equal to it (a tie, which goes to the
// half that holds fewer points so far) the lead of the lower half over the
// upper among the segment's points before it.
struct SegmentCount {
  uint64_t lower = 0, upper = 0;
  std::vector<int64_t> ties;
};

template <typename Coordinate>
void count_segment(uint64_t n, const SplitPlan& plan, uint64_t a, uint64_t b, Coordinate coordinate,
                   SegmentCount& out) {
  const uint32_t s = plan.sample;
  uint32_t t = first_sample_from(n, s, a);
  uint64_t next = t < s ? sample_position(n, s, t) : UINT64_MAX;
  const double value = plan.value;
  int64_t lead = 0;
  out = SegmentCount();
  for (uint64_t p = a; p < b; ++p) {
    if (p == next) {
      ++t;
      next = t < s ? sample_position(n, s, t) : UINT64_MAX;
      continue;
    }
    const double v = coordinate(p);
    if (v < value) {
      ++out.lower;
      ++lead;
    } else if (v > value || v != v || value != value) {
      ++out.upper;
      --lead;
    } else {
      out.ties.push_back(lead);
    }
  }
}

// The state the split holds on reaching each segment, from the counts: the
// samples by their schedule, the halves by the counts and the ties settled
// in order. The library's own pass over each segment must end in the next
// one, which proves them.
std::vector<State> states_from(uint64_t n, const SplitPlan& plan, const std::vector<SegmentCount>& counts) {
  std::vector<State> states(counts.size() + 1);
  uint64_t lower = 0, upper = 0;
  for (size_t k = 0; k <= counts.size(); ++k) {
    const uint64_t at = std::min<uint64_t>(k * kSegment, n);
    const uint32_t taken = first_sample_from(n, plan.sample, at);
    uint8_t* st = states[k].data();
    store64(st + 0, n);
    store64(st + 8, at);
    store64(st + 16, taken < plan.sample ? sample_position(n, plan.sample, taken) : UINT64_MAX);
    store64(st + kStateLower, lower);
    store64(st + kStateUpper, upper);
    store32(st + 40, plan.sample);
    store32(st + kStateTaken, taken);
    store32(st + 48, plan.axis);
    store32(st + 52, 0);
    std::memcpy(st + 56, &plan.value, 8);
    if (k == counts.size()) break;
    int64_t to_lower = 0, to_upper = 0;
    for (const int64_t lead : counts[k].ties) {
      const int64_t now = static_cast<int64_t>(lower - upper) + lead + to_lower - to_upper;
      if (now > 0)
        ++to_upper;
      else
        ++to_lower;
    }
    lower += counts[k].lower + static_cast<uint64_t>(to_lower);
    upper += counts[k].upper + static_cast<uint64_t>(to_upper);
  }
  return states;
}

template <typename Fn>
void run_each(size_t n, Fn fn) {
  for (size_t i = 0; i < n; ++i) fn(i, 0);
}

double coordinate_of(const uint8_t* record, uint32_t axis) {
  double v;
  std::memcpy(&v, record + 8 * axis, 8);
  return v;
}

}  // namespace

SplitResult split(const Store& in, const SplitPlan& plan, Pool* pool, const MakeStore& make) {
  const uint64_t n = in.count();
  const uint32_t s = plan.sample;
  SplitResult out;
  out.sample_points.resize(static_cast<size_t>(s) * kPointBytes);
  out.sample_ids.resize(s);

  // The segments counted side by side; their states follow.
  const uint64_t segments = (n + kSegment - 1) / kSegment;
  std::vector<SegmentCount> counts(segments);
  std::vector<std::vector<uint8_t>> reads(pool ? pool->size() : 1);
  auto count = [&](size_t k, unsigned worker) {
    const uint64_t at = k * kSegment, length = std::min(kSegment, n - at);
    const uint8_t* points = in.points(at, length, reads[worker]);
    count_segment(
        n, plan, at, at + length, [&](uint64_t p) { return coordinate_of(points + (p - at) * kPointBytes, plan.axis); },
        counts[k]);
  };
  if (pool)
    pool->run(segments, count);
  else
    for (size_t k = 0; k < segments; ++k) count(k, 0);
  const std::vector<State> states = states_from(n, plan, counts);
  const State& state = states[segments];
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
    // The block calls write the samples into the worker's own array; each
    // segment copies out the ones it took.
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
      for (uint32_t t = taken0; t < taken1; ++t) {
        out.sample_ids[t] = ids[sample_position(n, s, t) - at - b];
        std::memcpy(out.sample_points.data() + t * kPointBytes, samples.data() + t * kPointBytes, kPointBytes);
      }
    }
    if (st != states[k + 1])
      throw LibraryError("vopi_block: a resumed segment did not end in the state its counts foretold");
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
  std::vector<SegmentCount> counts(segments);
  auto count = [&](size_t k, unsigned) {
    const uint64_t at = k * kSegment;
    count_segment(
        n, plan, at, std::min(n, at + kSegment),
        [&](uint64_t p) { return coordinate_of(points + (list ? list[p] : p) * kPointBytes, plan.axis); }, counts[k]);
  };
  if (pool)
    pool->run(segments, count);
  else
    run_each(segments, count);
  const std::vector<State> states = states_from(n, plan, counts);
  const State& state = states[segments];
  const uint64_t lower_count = load64(state.data() + kStateLower), upper_count = load64(state.data() + kStateUpper);
  if (lower_count + upper_count + s != n) throw LibraryError("vopi_block: the halves and the sample do not add up");
  // Room for one block beyond each half: a block call needs room for all
  // its points in either half.
  out.lower = IndexList(lower_count + kBlock);
  out.upper = IndexList(upper_count + kBlock);
  std::vector<std::vector<uint8_t>> samples(pool ? pool->size() : 1);
  auto resume = [&](size_t k, unsigned worker) {
    samples[worker].resize(out.sample_points.size());
    State st = states[k];
    const uint64_t at = k * kSegment, length = std::min(kSegment, n - at);
    const uint32_t taken0 = load32(st.data() + kStateTaken);
    for (uint64_t b = 0; b < length; b += kBlock)
      call(st.data(), at + b, std::min(kBlock, length - b), samples[worker],
           out.lower.data() + load64(st.data() + kStateLower), out.upper.data() + load64(st.data() + kStateUpper));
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
