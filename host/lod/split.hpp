// One node's split through the library's indexed split: the sample copied,
// the two halves as lists of indices in run order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "store.hpp"

namespace lod {

class Pool;

// A library call that failed or whose result did not check out.
struct LibraryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct SplitPlan {
  uint32_t sample = 0;  // S, at most the node's count
  uint32_t axis = 0;
  double value = 0;
};

// Consecutive points equal to the split value (ties, each going to the
// half that holds fewer points so far) that see one lead of the lower half
// over the upper among the segment's other points before them. A segment's
// lead and length fit in 32 bits, so a run costs 8 bytes however long.
struct TieRun {
  int32_t lead = 0;
  uint32_t count = 0;
};

// What a segment of a run holds besides its samples: its points below and
// above the split value, and its ties as runs in run order.
struct SegmentCount {
  uint64_t lower = 0, upper = 0;
  std::vector<TieRun> ties;
  // One more tie, seen at `lead`.
  void add_tie(int64_t lead) {
    if (!ties.empty() && ties.back().lead == lead) {
      ++ties.back().count;
      return;
    }
    ties.push_back({static_cast<int32_t>(lead), 1});
  }
};
using SegmentCounts = std::vector<SegmentCount>;

// Asked once the halves' sizes are known: true, with the half's own split
// in `plan`, for a half that will be split in turn, whose segments are then
// counted while it is written (sparing that split its own counting pass).
using NextSplit = std::function<bool(int side, uint64_t count, SplitPlan& plan)>;

// A list of point indices in a store's kind of memory (not cleared).
class IndexList {
 public:
  IndexList() = default;
  explicit IndexList(size_t capacity) : buffer_(capacity * 8) {}
  uint64_t* data() { return reinterpret_cast<uint64_t*>(buffer_.data()); }
  const uint64_t* data() const { return reinterpret_cast<const uint64_t*>(buffer_.data()); }
  size_t size() const { return size_; }
  void set_size(size_t n) { size_ = n; }

 private:
  Buffer buffer_;
  size_t size_ = 0;
};

// The halves of a node of an in-memory subtree as indices into the
// subtree's one store: each level moves 8-byte indices, not records.
struct IndexSplit {
  std::vector<uint8_t> sample_points;
  std::vector<uint32_t> sample_ids;
  IndexList lower, upper;
  SegmentCounts counts[2];  // each half's segments against its own split, when asked for
  bool counted[2] = {false, false};
};

namespace run {
class HalfCounter;
}

// split_indexed in steps, so that the segments of several splits can share
// one pool run: count(k) for every segment unless the counts are given,
// then prepare(), resume(k) for every segment, finish(). Segments of one
// step may run on any threads at once.
class IndexedSplitter {
 public:
  IndexedSplitter(const MemoryStore& base, const uint64_t* list, uint64_t n, const SplitPlan& plan,
                  const SegmentCounts* counts, const NextSplit& next);
  ~IndexedSplitter();
  uint64_t segments() const { return segments_; }
  bool given() const { return given_ != nullptr; }
  uint32_t sample() const { return plan_.sample; }
  void count(size_t k);
  void prepare();
  // `samples` is the calling thread's array for the block calls.
  void resume(size_t k, std::vector<uint8_t>& samples);
  IndexSplit finish();

 private:
  const MemoryStore& base_;
  const uint8_t* points_;
  const uint32_t* ids_;
  const uint64_t* list_;
  const uint64_t n_, segments_;
  const SplitPlan plan_;
  const SegmentCounts* given_;
  NextSplit next_;
  SegmentCounts own_;
  std::vector<std::array<uint8_t, 64>> states_;
  uint64_t totals_[2] = {0, 0};
  std::vector<std::unique_ptr<run::HalfCounter>> counters_[2];
  IndexSplit out_;
};

// Splits the n points of `base` that `list` names (null: all of them, in
// order). With a pool the run is cut into segments split side by side: the
// segments are counted (or come counted) and give the split state at each
// one's start, then each segment resumes from its state and writes its
// halves at the offsets the state holds. The library's decisions depend
// only on the run position and the points before it, so the result is that
// of one pass.
IndexSplit split_indexed(const MemoryStore& base, const uint64_t* list, uint64_t n, const SplitPlan& plan, Pool* pool,
                         const SegmentCounts* counts = nullptr, const NextSplit& next = nullptr);

// The records and record numbers of the n points `list` names (null: all).
void gather_indexed(const MemoryStore& base, const uint64_t* list, uint64_t n, std::vector<uint8_t>& points,
                    std::vector<uint32_t>& ids);

// p(t): run position of sample t in a run of n points with s samples.
uint64_t sample_position(uint64_t n, uint32_t s, uint32_t t);

}  // namespace lod
