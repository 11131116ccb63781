// What the splits of a run share: the library's state record as the host
// reads and composes it, and the counts of a run's segments that let a
// split resume anywhere.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lod_build.hpp"
#include "split.hpp"
#include "vorda/point_quantize.h"

namespace lod {
namespace run {

constexpr uint64_t kBlock = VOP_MAX_BLOCK_COUNT;
// Points of a segment of the side-by-side split: enough segments for every
// thread, few enough that the saved states stay small.
constexpr uint64_t kSegment = 16 * kBlock;
// A tie run's lead and count, both bounded by a segment's length.
static_assert(kSegment <= INT32_MAX, "a segment's leads and tie runs fit in 32 bits");

// SplitState fields the host reads.
constexpr size_t kStateLower = 24, kStateUpper = 32, kStateTaken = 44;
using State = std::array<uint8_t, VOP_STATE_SIZE>;

inline uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
inline uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

inline const std::vector<uint64_t>& identity() {
  static const std::vector<uint64_t> list = [] {
    std::vector<uint64_t> v(kBlock);
    for (uint64_t i = 0; i < kBlock; ++i) v[i] = i;
    return v;
  }();
  return list;
}

inline void check(int32_t status, const char* what) {
  if (status != VOP_STATUS_OK) throw LibraryError(std::string(what) + " returned status " + std::to_string(status));
}

// One block call over points `block` (n of them, local indices 0 .. n-1).
inline void block_call(uint8_t* state, const uint8_t* block, uint64_t n, std::vector<uint8_t>& samples, uint64_t* lower,
                       uint64_t* upper) {
  check(vopi_block(state, block, n * kPointBytes, n, reinterpret_cast<const uint8_t*>(identity().data()),
                   static_cast<int32_t>(n * 8), static_cast<uint32_t>(n), VOPI_MODE_LISTED, samples.data(),
                   static_cast<int32_t>(samples.size()), reinterpret_cast<uint8_t*>(lower), static_cast<int32_t>(n * 8),
                   reinterpret_cast<uint8_t*>(upper), static_cast<int32_t>(n * 8)),
        "vopi_block");
}

inline double coordinate_of(const uint8_t* record, uint32_t axis) {
  double v;
  std::memcpy(&v, record + 8 * axis, 8);
  return v;
}

inline void store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The first sample at or after run position a.
inline uint32_t first_sample_from(uint64_t n, uint32_t s, uint64_t a) {
  if (s == 0 || n == 0) return 0;
  uint64_t t = static_cast<uint64_t>(static_cast<unsigned __int128>(a) * s / n);
  if (t > s) t = s;
  while (t > 0 && sample_position(n, s, static_cast<uint32_t>(t - 1)) >= a) --t;
  while (t < s && sample_position(n, s, static_cast<uint32_t>(t)) < a) ++t;
  return static_cast<uint32_t>(t);
}

// Settles a run of `count` ties whose first sees x, the lead of the lower
// half over the upper counting the ties before it. One at a time a tie goes
// upper while x > 0 (x falls by one), else lower (x rises by one): so the
// run first brings x to 0 from above or to 1 from at most 0, and the rest
// alternate between the two, their first going upper at 1 and lower at 0.
inline void settle_ties(int64_t x, uint64_t count, uint64_t& to_lower, uint64_t& to_upper) {
  if (x > 0) {
    const uint64_t d = std::min<uint64_t>(count, static_cast<uint64_t>(x));
    to_upper += d;
    count -= d;
    x = 0;
  } else {
    const uint64_t d = std::min<uint64_t>(count, static_cast<uint64_t>(1 - x));
    to_lower += d;
    count -= d;
    x = 1;
  }
  const uint64_t first = (count + 1) / 2, second = count / 2;
  (x == 1 ? to_upper : to_lower) += first;
  (x == 1 ? to_lower : to_upper) += second;
}

// The state the split holds on reaching each stretch of its run, stretch k
// beginning at run position starts[k] (starts has one more entry, n), from
// the counts: the samples by their schedule, the halves by the counts and
// the ties settled in order. The library's own pass over each stretch must
// end in the next one, which proves them.
inline std::vector<State> states_over(uint64_t n, const SplitPlan& plan, const std::vector<SegmentCount>& counts,
                                      const std::vector<uint64_t>& starts) {
  std::vector<State> states(counts.size() + 1);
  uint64_t lower = 0, upper = 0;
  for (size_t k = 0; k <= counts.size(); ++k) {
    const uint64_t at = starts[k];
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
    uint64_t to_lower = 0, to_upper = 0;
    for (const TieRun& ties : counts[k].ties)
      settle_ties(static_cast<int64_t>(lower - upper) + ties.lead + static_cast<int64_t>(to_lower - to_upper),
                  ties.count, to_lower, to_upper);
    lower += counts[k].lower + to_lower;
    upper += counts[k].upper + to_upper;
  }
  return states;
}

// The states on reaching each segment of a run cut into kSegment points.
inline std::vector<State> states_from(uint64_t n, const SplitPlan& plan, const std::vector<SegmentCount>& counts) {
  std::vector<uint64_t> starts(counts.size() + 1);
  for (size_t k = 0; k < starts.size(); ++k) starts[k] = std::min<uint64_t>(k * kSegment, n);
  return states_over(n, plan, counts, starts);
}

// Counts a stretch of a run against the run's split, point by point in run
// order: the samples skipped by their schedule, the others sorted as the
// split sorts them, each tie noted with the lead of the lower half over the
// upper among the counted points before it.
class StretchCounter {
 public:
  StretchCounter() = default;
  StretchCounter(const SplitPlan& plan, uint64_t n, uint64_t first) : plan_(plan), n_(n), at_(first) {
    t_ = first_sample_from(n, plan.sample, first);
    next_ = t_ < plan.sample ? sample_position(n, plan.sample, t_) : UINT64_MAX;
  }
  uint64_t at() const { return at_; }
  // The next `count` points, point(i) the i-th one's record, into `out`;
  // `lead` is the stretch's lead so far.
  template <typename Point>
  void add(uint64_t count, Point point, SegmentCount& out, int64_t& lead) {
    const uint32_t axis = plan_.axis;
    add_coordinates(
        count, [&](uint64_t i) { return coordinate_of(point(i), axis); }, out, lead);
  }
  // The same with coordinate(i) the i-th point's coordinate on the axis.
  template <typename Coordinate>
  void add_coordinates(uint64_t count, Coordinate coordinate, SegmentCount& out, int64_t& lead) {
    const double value = plan_.value;
    for (uint64_t i = 0; i < count; ++i, ++at_) {
      if (at_ == next_) {
        ++t_;
        next_ = t_ < plan_.sample ? sample_position(n_, plan_.sample, t_) : UINT64_MAX;
        continue;
      }
      const double v = coordinate(i);
      if (v < value) {
        ++out.lower;
        ++lead;
      } else if (v > value || v != v || value != value) {
        ++out.upper;
        --lead;
      } else {
        out.add_tie(lead);
      }
    }
  }

 private:
  SplitPlan plan_;
  uint64_t n_ = 0, at_ = 0;
  uint32_t t_ = 0;
  uint64_t next_ = UINT64_MAX;
};

// Counts run positions a .. b-1 of a run of n points as one segment,
// coordinate(p) the coordinate of the point at run position p.
template <typename Coordinate>
void count_segment(uint64_t n, const SplitPlan& plan, uint64_t a, uint64_t b, Coordinate coordinate,
                   SegmentCount& out) {
  out = SegmentCount();
  int64_t lead = 0;
  StretchCounter(plan, n, a)
      .add_coordinates(
          b - a, [&](uint64_t i) { return coordinate(a + i); }, out, lead);
}

// Counts the segments of a half against the half's own split as one thread
// writes a stretch of it, in run order: pieces of segments, one per segment
// the stretch reaches, joined with the other threads' afterwards.
class HalfCounter {
 public:
  HalfCounter(const SplitPlan& plan, uint64_t n, uint64_t first) : core_(plan, n, first) {}
  // The next `count` points of the stretch, point(i) the i-th one's record.
  template <typename Point>
  void add(uint64_t count, Point point) {
    for (uint64_t i = 0; i < count;) {
      const uint64_t segment = core_.at() / kSegment;
      if (pieces_.empty() || segment != first_segment_ + pieces_.size() - 1) {
        if (pieces_.empty()) first_segment_ = segment;
        pieces_.emplace_back();
        lead_ = 0;
      }
      const uint64_t take = std::min(count - i, (segment + 1) * kSegment - core_.at());
      core_.add(
          take, [&](uint64_t j) { return point(i + j); }, pieces_.back(), lead_);
      i += take;
    }
  }
  // Joins this stretch's pieces onto `out`, which holds those before it.
  void join(SegmentCounts& out, std::vector<bool>& started) const {
    for (size_t k = 0; k < pieces_.size(); ++k) {
      SegmentCount& to = out[first_segment_ + k];
      const SegmentCount& from = pieces_[k];
      if (!started[first_segment_ + k]) {
        to = from;
        started[first_segment_ + k] = true;
        continue;
      }
      // The pieces' leads rest on the points before them; a run that
      // continues across the join becomes one.
      const int64_t lead = static_cast<int64_t>(to.lower) - static_cast<int64_t>(to.upper);
      for (const TieRun& ties : from.ties) {
        if (!to.ties.empty() && to.ties.back().lead == lead + ties.lead)
          to.ties.back().count += ties.count;
        else
          to.ties.push_back({static_cast<int32_t>(lead + ties.lead), ties.count});
      }
      to.lower += from.lower;
      to.upper += from.upper;
    }
  }

 private:
  StretchCounter core_;
  uint64_t first_segment_ = 0;
  int64_t lead_ = 0;
  std::vector<SegmentCount> pieces_;
};

}  // namespace run
}  // namespace lod
