/*
 * Splits a run of points held in memory into a sample and two lists of point indices, segment by
 * segment, so that segments can run side by side. Counting the segments first gives the split
 * state at each segment's start, and from it the place in each half where that segment writes. The
 * order is count for each segment (unless counts are given), prepare, resume for each segment,
 * then finish. A null list stands for the base's points in their own order.
 */
#include "split.hpp"

#include <algorithm>
#include <cstring>

#include "lod_build.hpp"
#include "pool.hpp"
#include "split_state.hpp"
#include "vorda/point_quantize.h"

namespace lod {

using namespace run;

// Middle of the t-th of s equal shares of the run, rounded down: n = 10 and s = 2 give positions 2
// and 7. For t below s the result is below n, and the 128-bit product cannot overflow.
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

static_assert(VOP_STATE_SIZE == sizeof(State), "a split state is 64 bytes");

IndexedSplitter::IndexedSplitter(const MemoryStore& base, const uint64_t* list, uint64_t n, const SplitPlan& plan,
                                 const SegmentCounts* given, const NextSplit& next)
    : base_(base),
      list_(list),
      n_(n),
      segments_((n + kSegment - 1) / kSegment),
      plan_(plan),
      given_(given),
      next_(next) {
  // These two vectors end with the constructor, so points_ and ids_ must point into the base's own
  // memory, and the base must outlive the splitter.
  std::vector<uint8_t> unused_points;
  std::vector<uint32_t> unused_ids;
  points_ = base.points(0, base.count(), unused_points);
  ids_ = base.ids(0, base.count(), unused_ids);
  if (given && given->size() != segments_) throw LibraryError("a run's segment counts do not match its length");
  if (!given) own_.resize(segments_);
}

IndexedSplitter::~IndexedSplitter() = default;

// Writes own_[k] alone, so segments may be counted in any order or at once. own_ has slots only
// when no counts were given.
void IndexedSplitter::count(size_t k) {
  const uint64_t at = k * kSegment;
  count_segment(
      n_, plan_, at, std::min(n_, at + kSegment),
      [&](uint64_t p) { return coordinate_of(points_ + (list_ ? list_[p] : p) * kPointBytes, plan_.axis); }, own_[k]);
}

// The segments' counts give the state at each one's start; the library
// then resumes each, writing where its state says.
void IndexedSplitter::prepare() {
  const uint32_t s = plan_.sample;
  // One state more than there are segments: the last is the state after the whole run, and its
  // counters are the sizes of the halves.
  states_ = states_from(n_, plan_, given_ ? *given_ : own_);
  own_ = SegmentCounts();
  const State& state = states_[segments_];
  totals_[0] = load64(state.data() + kStateLower);
  totals_[1] = load64(state.data() + kStateUpper);
  if (totals_[0] + totals_[1] + s != n_) throw LibraryError("vopi_block: the halves and the sample do not add up");
  out_.sample_points.resize(static_cast<size_t>(s) * kPointBytes);
  out_.sample_ids.resize(s);
  // Room for one block beyond each half: a block call needs room for all
  // its points in either half.
  out_.lower = IndexList(totals_[0] + kBlock);
  out_.upper = IndexList(totals_[1] + kBlock);
  // Each half that is split in turn is counted as its indices are written,
  // while the block's points are still in the cache: a counter per segment,
  // joined in order afterwards.
  SplitPlan next_plans[2];
  for (int side = 0; side < 2; ++side) {
    // An empty half is never offered to next_, and without next_ neither half is counted.
    out_.counted[side] = totals_[side] > 0 && next_ && next_(side, totals_[side], next_plans[side]);
    if (!out_.counted[side]) continue;
    counters_[side].resize(segments_);
    for (uint64_t k = 0; k < segments_; ++k)
      counters_[side][k] = std::make_unique<HalfCounter>(
          next_plans[side], totals_[side], load64(states_[k].data() + (side ? kStateUpper : kStateLower)));
  }
}

// Runs segment k from a copy of its state. Threads share out_ without a lock because each
// segment's stretch of either half and of the sample starts where the one before it ends.
void IndexedSplitter::resume(size_t k, std::vector<uint8_t>& samples) {
  const uint64_t all = base_.count();
  const uint32_t mode = list_ ? VOPI_MODE_LISTED : VOPI_MODE_SEQUENTIAL;
  if (samples.size() < out_.sample_points.size()) samples.resize(out_.sample_points.size());
  State st = states_[k];
  const uint64_t at = k * kSegment, length = std::min(kSegment, n_ - at);
  const uint32_t taken0 = load32(st.data() + kStateTaken);
  for (uint64_t b = 0; b < length; b += kBlock) {
    const uint64_t count = std::min(kBlock, length - b);
    const uint64_t lower0 = load64(st.data() + kStateLower), upper0 = load64(st.data() + kStateUpper);
    // The state's counters are positions in the whole half: with 5000 lower points before this
    // block, its first lower index goes to slot 5000.
    uint64_t* halves[2] = {out_.lower.data() + lower0, out_.upper.data() + upper0};
    // The indices written are point numbers in the base, not positions in list_, so a half can
    // serve as the list of a further split.
    check(vopi_block(st.data(), points_, all * kPointBytes, all,
                     list_ ? reinterpret_cast<const uint8_t*>(list_ + at + b) : nullptr,
                     list_ ? static_cast<int32_t>(count * 8) : 0, static_cast<uint32_t>(count), mode, samples.data(),
                     static_cast<int32_t>(samples.size()), reinterpret_cast<uint8_t*>(halves[0]),
                     static_cast<int32_t>(count * 8), reinterpret_cast<uint8_t*>(halves[1]),
                     static_cast<int32_t>(count * 8)),
          "vopi_block");
    const uint64_t written[2] = {load64(st.data() + kStateLower) - lower0, load64(st.data() + kStateUpper) - upper0};
    for (int side = 0; side < 2; ++side)
      if (out_.counted[side])
        counters_[side][k]->add(written[side], [&](uint64_t i) { return points_ + halves[side][i] * kPointBytes; });
  }
  const uint32_t taken1 = load32(st.data() + kStateTaken);
  // The library fills the worker's own buffer at the sample's final offsets, and only this
  // segment's part is copied: taken going from 3 to 5 copies points 3 and 4, bytes 87 to 144.
  if (taken1 > taken0)
    std::memcpy(out_.sample_points.data() + taken0 * kPointBytes, samples.data() + taken0 * kPointBytes,
                (taken1 - taken0) * kPointBytes);
  // A mismatch would mean that this segment's output left a gap or ran into the next one's.
  if (st != states_[k + 1])
    throw LibraryError("vopi_block: a resumed segment did not end in the state its counts foretold");
}

IndexSplit IndexedSplitter::finish() {
  // Drops the spare block that prepare added to each half.
  out_.lower.set_size(totals_[0]);
  out_.upper.set_size(totals_[1]);
  for (int side = 0; side < 2; ++side) {
    if (!out_.counted[side]) continue;
    // These are segments of the half, not of the run just split; several counters may each hold a
    // piece of one, which join puts together.
    const uint64_t half_segments = (totals_[side] + kSegment - 1) / kSegment;
    out_.counts[side].resize(half_segments);
    std::vector<bool> started(half_segments, false);
    for (auto& counter : counters_[side]) counter->join(out_.counts[side], started);
    counters_[side].clear();
  }
  const uint32_t s = plan_.sample;
  for (uint32_t t = 0; t < s; ++t) {
    // The ids come from the formula, not from the library, so sample_position must name the same
    // points that the library put in sample_points.
    const uint64_t p = sample_position(n_, s, t);
    out_.sample_ids[t] = ids_[list_ ? list_[p] : p];
  }
  // Moves the result out, so finish can be called once only.
  return std::move(out_);
}

IndexSplit split_indexed(const MemoryStore& base, const uint64_t* list, uint64_t n, const SplitPlan& plan, Pool* pool,
                         const SegmentCounts* given, const NextSplit& next) {
  IndexedSplitter splitter(base, list, n, plan, given, next);
  const uint64_t segments = splitter.segments();
  // One sample buffer per worker, reused across segments; without a pool, run_each passes worker
  // 0.
  std::vector<std::vector<uint8_t>> samples(pool ? pool->size() : 1);
  auto count = [&](size_t k, unsigned) { splitter.count(k); };
  auto resume = [&](size_t k, unsigned worker) { splitter.resume(k, samples[worker]); };
  if (splitter.given())
    ;
  else if (pool)
    pool->run(segments, count);
  else
    run_each(segments, count);
  // prepare needs the counts of all segments, and pool->run returns only when all its items have
  // ended.
  splitter.prepare();
  if (pool)
    pool->run(segments, resume);
  else
    run_each(segments, resume);
  return splitter.finish();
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
  // A full piece is 1048576 * 29 = 30408704 bytes, which fits the 32-bit sizes passed below.
  // Without a list, the first n points are copied as they lie.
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
