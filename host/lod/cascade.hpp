// A node too large for memory split together with its large descendants:
// the node's run is read once per level, each half streamed straight into
// its own split, and only the nodes below the cascade are written to spill
// stores. The library's decisions depend only on the run position and the
// points before it, so every split of the cascade resumes at any segment of
// the top node's run from a state the host composes from counts, and the
// result is that of one split after the other.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lod_build.hpp"
#include "split.hpp"
#include "store.hpp"

namespace lod {

class Pool;

struct CascadeNode {
  int parent = -1;  // index in the cascade's list; -1 for the top node
  uint32_t level = 0;
  Box cell;
  uint64_t count = 0;
  // Split by the cascade: its split, its sample in run order, its children.
  bool inner = false;
  SplitPlan plan;
  std::vector<uint8_t> sample_points;
  std::vector<uint32_t> sample_ids;
  int kids[2] = {-1, -1};
  // Below the cascade: its points, and its segments against its own split
  // when it will be split (counted while written).
  std::unique_ptr<Store> store;
  SegmentCounts counts;
  bool counted = false;
};

// Makes the spill store of a node below the cascade, of `count` points;
// `starts` are where the parts of it begin that threads write apart.
using MakeStore = std::function<std::unique_ptr<Store>(uint64_t count, const std::vector<uint64_t>& starts)>;

struct CascadePolicy {
  // The split of a node of `count` points in `cell` at `level`; false for a
  // leaf.
  std::function<bool(const Box& cell, uint32_t level, uint64_t count, SplitPlan& plan)> splits;
  // A node above this many points may join the cascade.
  uint64_t memory_points = 0;
  // Bytes the cascade may hold: half for the threads' buffers of its
  // levels, half for its split nodes' states and samples.
  uint64_t room = 0;
  MakeStore make;
};

// Box of the half `side` (0 lower, 1 upper) of a split of `cell`.
inline Box child_cell(const Box& cell, const SplitPlan& s, int side) {
  Box c = cell;
  (side == 0 ? c.hi : c.lo)[s.axis] = s.value;
  return c;
}

// Splits the top node (run `in`, split `plan`) and the large nodes below it;
// `counts`, when given, are its segments counted already (taken). Returns the nodes,
// the top node first, each before its children.
std::vector<CascadeNode> cascade(const Store& in, const Box& cell, uint32_t level, const SplitPlan& plan, Pool& pool,
                                 SegmentCounts* counts, const CascadePolicy& policy);

}  // namespace lod
