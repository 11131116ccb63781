#include "cascade.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "pool.hpp"
#include "split_state.hpp"

namespace lod {

using namespace run;

namespace {

// A level joins the cascade when its large nodes hold at least this share
// of the top node's run: one more reading pass over the run costs less than
// writing those points to spill files and reading them back (measured on a
// 200M-point scan, a half to a quarter do about equally well).
constexpr uint64_t kJoinShare = 3;
// Levels of one cascade at most.
constexpr uint32_t kMaxLevels = 32;
// Points a cascade reads at a time: small blocks keep each level's buffers
// small (every thread holds a set per level: a block and its two halves).
constexpr uint64_t kCascadeBlock = 4096;
constexpr uint64_t kLevelBytes = kCascadeBlock * (kPointBytes + 4 + 16);
// Parts of the stores of one cascade, besides one for each: a store's
// threads write its parts apart, off one file's lock, and a bounded number
// keeps few files open at any input size.
constexpr uint64_t kParts = 64;

// A node's stretches of the top node's segments and its split's state on
// reaching each of them.
struct Track {
  SegmentCounts stretches;
  std::vector<State> states;
};

// A thread's buffers for one level: the block it splits, its halves.
struct Depth {
  std::vector<uint8_t> points;
  std::vector<uint32_t> ids;
  std::vector<uint64_t> lower, upper;
};

struct Scratch {
  std::vector<Depth> depths = std::vector<Depth>(kMaxLevels + 2);
  std::vector<uint8_t> read_points, samples;
  std::vector<uint32_t> read_ids;
  // By node: split states, the counters of the nodes counted in this pass,
  // and the counters of the stores counted as they are written.
  std::vector<State> states;
  std::vector<StretchCounter> counters;
  std::vector<SegmentCount> counted;
  std::vector<int64_t> leads;
  std::vector<std::unique_ptr<HalfCounter>> halves;
};

class Cascade {
 public:
  Cascade(const Store& in, Pool& pool, const CascadePolicy& policy, std::vector<CascadeNode>& nodes)
      : in_(in),
        pool_(pool),
        policy_(policy),
        nodes_(nodes),
        n_(in.count()),
        segments_((n_ + kSegment - 1) / kSegment) {}

  void run(SegmentCounts* given) {
    tracks_.resize(1);
    Track& top = tracks_[0];
    if (given) {
      if (given->size() != segments_) throw LibraryError("a run's segment counts do not match its length");
      top.stretches = std::move(*given);
    } else {
      count_top();
    }
    settle(0);
    nodes_[0].inner = true;
    const uint64_t levels = std::min<uint64_t>(kMaxLevels, policy_.room / 2 / (pool_.size() * kLevelBytes));
    const uint64_t node_bytes =
        (segments_ + 1) * sizeof(State) + segments_ * sizeof(SegmentCount) + VOP_MAX_SAMPLE_COUNT * (kPointBytes + 4);
    uint64_t split_nodes = 1;
    std::vector<int> frontier = {0};
    for (uint32_t depth = 1;; ++depth) {
      std::vector<int> large;
      uint64_t held = 0;
      for (const int c : frontier) add_children(c, large, held);
      split_nodes += large.size();
      if (large.empty() || held * kJoinShare < n_ || depth >= levels || split_nodes * node_bytes > policy_.room / 2)
        break;
      // One more level joins: its large nodes are counted in a pass that
      // splits the levels above them.
      mark(large);
      pass(false);
      for (const int z : large) {
        settle(z);
        nodes_[z].inner = true;
      }
      frontier = std::move(large);
    }
    mark({});
    pass(true);
  }

 private:
  // The top node's segments counted side by side.
  void count_top() {
    const SplitPlan& plan = nodes_[0].plan;
    tracks_[0].stretches.assign(segments_, SegmentCount());
    std::vector<std::vector<uint8_t>> reads(pool_.size());
    pool_.run(segments_, [&](size_t k, unsigned worker) {
      const uint64_t at = k * kSegment, length = std::min(kSegment, n_ - at);
      const uint8_t* points = in_.points(at, length, reads[worker]);
      count_segment(
          n_, plan, at, at + length,
          [&](uint64_t p) { return coordinate_of(points + (p - at) * kPointBytes, plan.axis); },
          tracks_[0].stretches[k]);
    });
  }

  // Where node c's run stands as the top node's segment k begins.
  uint64_t start_of(int c, size_t k) const {
    if (c == 0) return std::min<uint64_t>(k * kSegment, n_);
    const int p = nodes_[c].parent;
    return load64(tracks_[p].states[k].data() + (nodes_[p].kids[1] == c ? kStateUpper : kStateLower));
  }

  // A counted node's states, from its stretches.
  void settle(int c) {
    std::vector<uint64_t> starts(segments_ + 1);
    for (size_t k = 0; k <= segments_; ++k) starts[k] = start_of(c, k);
    const CascadeNode& node = nodes_[c];
    Track& t = tracks_[c];
    t.states = states_over(node.count, node.plan, t.stretches, starts);
    t.stretches = SegmentCounts();
    const uint8_t* end = t.states[segments_].data();
    if (load64(end + kStateLower) + load64(end + kStateUpper) + node.plan.sample != node.count)
      throw LibraryError("vopi_block: the halves and the sample do not add up");
  }

  void add_children(int c, std::vector<int>& large, uint64_t& held) {
    for (int side = 0; side < 2; ++side) {
      const uint64_t count = load64(tracks_[c].states[segments_].data() + (side ? kStateUpper : kStateLower));
      if (count == 0) continue;
      CascadeNode kid;
      kid.parent = c;
      kid.level = nodes_[c].level + 1;
      kid.cell = child_cell(nodes_[c].cell, nodes_[c].plan, side);
      kid.count = count;
      kid.counted = policy_.splits(kid.cell, kid.level, count, kid.plan);
      const bool is_large = kid.counted && count > policy_.memory_points;
      nodes_[c].kids[side] = static_cast<int>(nodes_.size());
      nodes_.push_back(std::move(kid));
      tracks_.emplace_back();
      if (is_large) {
        large.push_back(nodes_[c].kids[side]);
        held += count;
      }
    }
  }

  // The nodes a pass counts, and the splits it runs: those above them (all
  // of them when none is counted).
  void mark(const std::vector<int>& counted) {
    counting_.assign(nodes_.size(), 0);
    splitting_.assign(nodes_.size(), 0);
    for (const int z : counted) {
      counting_[z] = 1;
      tracks_[z].stretches.assign(segments_, SegmentCount());
      for (int c = nodes_[z].parent; c >= 0; c = nodes_[c].parent) splitting_[c] = 1;
    }
    if (counted.empty())
      for (size_t c = 0; c < nodes_.size(); ++c) splitting_[c] = nodes_[c].inner;
  }

  void prepare(Scratch& sc) const {
    sc.states.resize(nodes_.size());
    sc.counters.resize(nodes_.size());
    sc.counted.resize(nodes_.size());
    sc.leads.resize(nodes_.size());
    sc.halves.resize(nodes_.size());
  }

  // A counting pass over segments handed out one by one; the writing pass
  // gives each thread a run of whole segments, so that it writes one
  // stretch of each store (a part of its own).
  void pass(bool writing) {
    if (!writing) {
      std::vector<Scratch> scratch(pool_.size());
      for (Scratch& sc : scratch) prepare(sc);
      pool_.run(segments_, [&](size_t k, unsigned worker) { segment(k, scratch[worker], false); });
      return;
    }
    const uint64_t shares = std::max<uint64_t>(1, std::min<uint64_t>(pool_.size(), segments_));
    auto share_start = [&](uint64_t j) { return segments_ * j / shares; };
    std::vector<Scratch> scratch(shares);
    for (Scratch& sc : scratch) prepare(sc);
    for (size_t c = 0; c < nodes_.size(); ++c) {
      CascadeNode& node = nodes_[c];
      if (node.inner) {
        node.sample_points.resize(static_cast<size_t>(node.plan.sample) * kPointBytes);
        node.sample_ids.resize(node.plan.sample);
        continue;
      }
      const uint64_t parts = std::clamp<uint64_t>(node.count * kParts / n_, 1, shares);
      std::vector<uint64_t> starts;
      for (uint64_t p = 1; p < parts; ++p)
        starts.push_back(start_of(static_cast<int>(c), share_start(shares * p / parts)));
      node.store = policy_.make(node.count, starts);
      if (node.counted)
        for (uint64_t j = 0; j < shares; ++j)
          scratch[j].halves[c] =
              std::make_unique<HalfCounter>(node.plan, node.count, start_of(static_cast<int>(c), share_start(j)));
    }
    pool_.run(shares, [&](size_t j, unsigned) {
      for (uint64_t k = share_start(j); k < share_start(j + 1); ++k) segment(k, scratch[j], true);
    });
    for (size_t c = 0; c < nodes_.size(); ++c) {
      CascadeNode& node = nodes_[c];
      if (node.inner || !node.counted) continue;
      node.counts.resize((node.count + kSegment - 1) / kSegment);
      std::vector<bool> started(node.counts.size(), false);
      for (Scratch& sc : scratch) sc.halves[c]->join(node.counts, started);
    }
  }

  // The top node's segment k through the cascade.
  void segment(size_t k, Scratch& sc, bool writing) {
    for (size_t c = 0; c < nodes_.size(); ++c) {
      if (splitting_[c]) sc.states[c] = tracks_[c].states[k];
      if (counting_[c]) {
        sc.counters[c] = StretchCounter(nodes_[c].plan, nodes_[c].count, start_of(static_cast<int>(c), k));
        sc.counted[c] = SegmentCount();
        sc.leads[c] = 0;
      }
    }
    const uint64_t at = k * kSegment, length = std::min(kSegment, n_ - at);
    for (uint64_t b = 0; b < length; b += kCascadeBlock) {
      const uint64_t count = std::min(kCascadeBlock, length - b);
      const uint8_t* block = in_.points(at + b, count, sc.read_points);
      const uint32_t* ids = writing ? in_.ids(at + b, count, sc.read_ids) : nullptr;
      feed(0, block, ids, count, 0, sc);
    }
    for (size_t c = 0; c < nodes_.size(); ++c) {
      if (splitting_[c] && sc.states[c] != tracks_[c].states[k + 1])
        throw LibraryError("vopi_block: a resumed segment did not end in the state its counts foretold");
      if (counting_[c]) tracks_[c].stretches[k] = std::move(sc.counted[c]);
    }
  }

  // The next `count` points of node c's run (with their record numbers when
  // writing) through its split, each half on to its child.
  void feed(int c, const uint8_t* block, const uint32_t* ids, uint64_t count, size_t d, Scratch& sc) {
    CascadeNode& node = nodes_[c];
    Depth& depth = sc.depths[d];
    if (depth.lower.size() < kCascadeBlock) {
      depth.lower.resize(kCascadeBlock);
      depth.upper.resize(kCascadeBlock);
    }
    const size_t sample_bytes = static_cast<size_t>(node.plan.sample) * kPointBytes;
    if (sc.samples.size() < sample_bytes) sc.samples.resize(sample_bytes);
    uint8_t* st = sc.states[c].data();
    const uint64_t at = load64(st + 8), lower0 = load64(st + kStateLower), upper0 = load64(st + kStateUpper);
    const uint32_t taken0 = load32(st + kStateTaken);
    block_call(st, block, count, sc.samples, depth.lower.data(), depth.upper.data());
    const uint64_t written[2] = {load64(st + kStateLower) - lower0, load64(st + kStateUpper) - upper0};
    if (ids)
      for (uint32_t t = taken0, taken1 = load32(st + kStateTaken); t < taken1; ++t) {
        node.sample_ids[t] = ids[sample_position(node.count, node.plan.sample, t) - at];
        std::memcpy(node.sample_points.data() + t * kPointBytes, sc.samples.data() + t * kPointBytes, kPointBytes);
      }
    for (int side = 0; side < 2; ++side) {
      const uint64_t n = written[side];
      const int kid = node.kids[side];
      if (n == 0) continue;
      const uint64_t* index = side ? depth.upper.data() : depth.lower.data();
      CascadeNode& child = nodes_[kid];
      if (!child.inner && !ids) {
        if (counting_[kid])
          sc.counters[kid].add(
              n, [&](uint64_t i) { return block + index[i] * kPointBytes; }, sc.counted[kid], sc.leads[kid]);
        continue;
      }
      if (child.inner && !splitting_[kid]) continue;
      // The half gathered into the next level's buffers.
      Depth& next = sc.depths[d + 1];
      if (next.points.size() < kCascadeBlock * kPointBytes) next.points.resize(kCascadeBlock * kPointBytes);
      check(vopi_gather(block, count * kPointBytes, count, reinterpret_cast<const uint8_t*>(index),
                        static_cast<int32_t>(n * 8), static_cast<uint32_t>(n), VOPI_MODE_LISTED, next.points.data(),
                        static_cast<int32_t>(n * kPointBytes)),
            "vopi_gather");
      if (ids) {
        if (next.ids.size() < kCascadeBlock) next.ids.resize(kCascadeBlock);
        for (uint64_t i = 0; i < n; ++i) next.ids[i] = ids[index[i]];
      }
      if (child.inner) {
        feed(kid, next.points.data(), ids ? next.ids.data() : nullptr, n, d + 1, sc);
        continue;
      }
      const uint8_t* points = next.points.data();
      if (sc.halves[kid]) sc.halves[kid]->add(n, [points](uint64_t i) { return points + i * kPointBytes; });
      child.store->write(side ? upper0 : lower0, n, points, next.ids.data());
    }
  }

  const Store& in_;
  Pool& pool_;
  const CascadePolicy& policy_;
  std::vector<CascadeNode>& nodes_;
  const uint64_t n_, segments_;
  std::vector<Track> tracks_;  // by node
  std::vector<char> counting_, splitting_;
};

}  // namespace

std::vector<CascadeNode> cascade(const Store& in, const Box& cell, uint32_t level, const SplitPlan& plan, Pool& pool,
                                 SegmentCounts* counts, const CascadePolicy& policy) {
  std::vector<CascadeNode> nodes(1);
  nodes[0].level = level;
  nodes[0].cell = cell;
  nodes[0].count = in.count();
  nodes[0].plan = plan;
  Cascade(in, pool, policy, nodes).run(counts);
  return nodes;
}

}  // namespace lod
