// The build: one pass packs the input into the root's store (in memory while
// it fits the budget, else spilled; an input read by position is read again
// instead), then the tree grows depth first. A node too large for memory is
// split together with its large descendants in passes over its run, and
// only the nodes below them are spilled (cascade.hpp); a node that fits is
// read in and its whole subtree grown in memory: its large splits run
// segment-parallel, its small subtrees one per thread. Node ids follow the
// depth-first order (lower child first), which is also the order of the
// bytes in the output files, so neither depends on the threads.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>

#include "cascade.hpp"
#include "encode.hpp"
#include "lod_build.hpp"
#include "pool.hpp"
#include "split.hpp"
#include "store.hpp"
#include "vorda/e57_pack.h"

namespace lod {
namespace {

// Records read at a time, 4 packer calls: small enough that every thread
// may keep two packed batches of the root while it is read again.
constexpr size_t kReadBatch = 16384;
// Bytes a point costs while its in-memory subtree grows: its record and
// number in the subtree's store (33), its index in a node's list and in a
// half's (8 + 8), its record and streams waiting for the output (up to
// 14 + 2), and room for the lists' slack and the heap's rounding.
constexpr uint64_t kBytesPerPoint = 80;
// What the build holds besides the points: read buffers, per-thread block
// scratch, the node table.
constexpr uint64_t kReserveBytes = 96ull << 20;
// A subtree this small grows on one thread.
constexpr uint64_t kSmallSubtree = 1 << 18;
// A node this deep is a leaf whatever its count: only points that a double
// cannot tell apart any more get here.
constexpr uint32_t kMaxLevel = 256;

struct IoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A node in the making: its cell, how it is stored, and its output.
struct TNode {
  uint32_t level = 0;
  Box cell, qbox;
  int stride = 14;
  uint64_t count = 0;
  Encoded enc;
  std::unique_ptr<TNode> kids[2];
};

// What the rules make of a node of n points in `cell`.
struct Plan {
  Box qbox;
  int stride;
  bool leaf;
  SplitPlan split;
};

Plan plan_for(const Box& cell, uint64_t n, uint32_t level, const Options& o) {
  Plan p;
  p.qbox = quant_box(cell);
  p.stride = stride_for(p.qbox);
  // A node too wide for the 24-bit records keeps nothing and splits on.
  p.leaf = p.stride != 0 && (n <= o.leaf || level >= kMaxLevel);
  uint32_t axis = 0;
  for (uint32_t k = 1; k < 3; ++k)
    if (cell.hi[k] - cell.lo[k] > cell.hi[axis] - cell.lo[axis]) axis = k;
  p.split.axis = axis;
  p.split.value = 0.5 * (cell.lo[axis] + cell.hi[axis]);
  p.split.sample = p.stride == 0 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(o.sample, n));
  if (p.stride == 0) p.stride = 14;  // recorded for the node; no records to go with it
  return p;
}

void write_all(int fd, const uint8_t* p, size_t bytes, const char* name) {
  while (bytes > 0) {
    const ssize_t put = ::write(fd, p, bytes);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw IoError(std::string(name) + ": write failed: " + std::strerror(put < 0 ? errno : ENOSPC));
    p += put;
    bytes -= static_cast<size_t>(put);
  }
}

// One batch of records packed: its points, their record numbers, its box.
struct Batch {
  std::vector<uint8_t> records, points;
  std::vector<uint32_t> ids;
  uint64_t packed = 0, skipped = 0;
  bool any = false;
  Box box;
  std::string error;    // a record the packer refused
  double fraction = 0;  // of the input read with it, asked on the reading thread
  Batch() : records(kReadBatch * kRecordBytes), points(kReadBatch * kPointBytes), ids(kReadBatch) {}
};

void pack(Batch& b, size_t n, uint64_t base) {
  b.packed = b.skipped = 0;
  b.any = false;
  b.error.clear();
  for (size_t at = 0; at < n; at += VOEP_MAX_RECORDS) {
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(VOEP_MAX_RECORDS, n - at));
    E57PackStats stats;
    const uint8_t* in = b.records.data() + at * kRecordBytes;
    if (voep_pack(in, count, b.points.data() + b.packed * kPointBytes, static_cast<int32_t>(count * kPointBytes),
                  VOEP_ACCEPT_ALL, count, &stats) != VOEP_STATUS_OK)
      throw LibraryError("voep_pack refused its arguments");
    const uint64_t first = base + at;
    if (static_cast<uint32_t>(stats.consumed) < count) {
      b.error = "record " + std::to_string(first + static_cast<uint64_t>(stats.consumed)) +
                " is refused by the packer (a flag above 1, a reserved byte set, a coordinate or intensity that "
                "is not finite, or an intensity that is not a whole number 0 .. 255)";
      return;
    }
    if (stats.skipped == 0) {
      for (int32_t i = 0; i < stats.packed; ++i) b.ids[b.packed + i] = static_cast<uint32_t>(first + i);
    } else {
      uint64_t k = b.packed;
      for (uint32_t i = 0; i < count; ++i)
        if (in[i * kRecordBytes + 37] == 0) b.ids[k++] = static_cast<uint32_t>(first + i);
    }
    if (stats.packed > 0) {
      const double lo[3] = {stats.min_x, stats.min_y, stats.min_z}, hi[3] = {stats.max_x, stats.max_y, stats.max_z};
      for (int k = 0; k < 3; ++k) {
        b.box.lo[k] = b.any ? std::min(b.box.lo[k], lo[k]) : lo[k];
        b.box.hi[k] = b.any ? std::max(b.box.hi[k], hi[k]) : hi[k];
      }
      b.any = true;
    }
    b.packed += static_cast<uint64_t>(stats.packed);
    b.skipped += static_cast<uint64_t>(stats.skipped);
  }
}

// The root of an input that can be read by position is not spilled: where
// the build needs its points, they are read and packed again (reading and
// packing cost less than writing a spill and reading it back). Each thread
// keeps the last two batches it packed.
class InputStore final : public Store {
 public:
  // starts[b] is the first point of batch b; the last entry is the count.
  InputStore(const RecordInput& input, std::vector<uint64_t> starts, uint64_t records)
      : Store(starts.back()), input_(input), starts_(std::move(starts)), records_(records), tag_(++tags_) {}
  bool in_memory() const override { return false; }
  const uint8_t* points(uint64_t first, uint64_t n, std::vector<uint8_t>& scratch) const override {
    if (scratch.size() < n * kPointBytes) scratch.resize(n * kPointBytes);
    copy(first, n, scratch.data(), nullptr);
    return scratch.data();
  }
  const uint32_t* ids(uint64_t first, uint64_t n, std::vector<uint32_t>& scratch) const override {
    if (scratch.size() < n) scratch.resize(n);
    copy(first, n, nullptr, scratch.data());
    return scratch.data();
  }
  void copy_to(uint64_t first, uint64_t n, uint8_t* points, uint32_t* ids) const override {
    copy(first, n, points, ids);
  }
  void write(uint64_t, uint64_t, const uint8_t*, const uint32_t*) override {
    throw std::logic_error("the input's store is read only");
  }

 private:
  void copy(uint64_t first, uint64_t n, uint8_t* points, uint32_t* ids) const {
    size_t b = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), first) - starts_.begin()) - 1;
    for (uint64_t done = 0; done < n; ++b) {
      const Batch& batch = packed(b);
      const uint64_t within = first + done - starts_[b];
      const uint64_t take = std::min(n - done, batch.packed - within);
      if (points)
        std::memcpy(points + done * kPointBytes, batch.points.data() + within * kPointBytes, take * kPointBytes);
      if (ids) std::memcpy(ids + done, batch.ids.data() + within, take * sizeof(uint32_t));
      done += take;
    }
  }

  const Batch& packed(size_t b) const {
    struct Slot {
      uint64_t tag = 0;
      size_t index = 0;
      std::unique_ptr<Batch> batch;
    };
    thread_local Slot slots[2];
    thread_local unsigned next = 0;
    for (Slot& slot : slots)
      if (slot.tag == tag_ && slot.index == b) return *slot.batch;
    Slot& slot = slots[next++ & 1];
    if (!slot.batch) slot.batch = std::make_unique<Batch>();
    slot.tag = 0;
    const uint64_t first = b * kReadBatch, n = std::min<uint64_t>(kReadBatch, records_ - first);
    std::string error;
    if (!input_.read_range(first, n, slot.batch->records.data(), error)) throw InputError(error);
    pack(*slot.batch, n, first);
    if (!slot.batch->error.empty() || slot.batch->packed != starts_[b + 1] - starts_[b])
      throw InputError("the input changed while it was read");
    slot.tag = tag_;
    slot.index = b;
    return *slot.batch;
  }

  const RecordInput& input_;
  std::vector<uint64_t> starts_;
  uint64_t records_;
  uint64_t tag_;
  static inline std::atomic<uint64_t> tags_{0};
};

// The output files written in order by a thread of their own, so that the
// writing overlaps the build; at most kQueueBytes wait to be written.
class OutputQueue {
 public:
  OutputQueue(int points_fd, int ids_fd) : points_fd_(points_fd), ids_fd_(ids_fd), thread_([this] { run(); }) {}
  ~OutputQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void push(Encoded e) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return queued_ < kQueueBytes || !error_.empty(); });
    if (!error_.empty()) throw IoError(error_);
    queued_ += e.records.size() + e.streams.size();
    queue_.push_back(std::move(e));
    wake_.notify_all();
  }
  // Waits until everything is written.
  void finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return (queue_.empty() && !busy_) || !error_.empty(); });
    if (!error_.empty()) throw IoError(error_);
  }

 private:
  static constexpr size_t kQueueBytes = 64 << 20;

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      Encoded e = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      std::string failure;
      try {
        write_all(points_fd_, e.records.data(), e.records.size(), "points.bin");
        write_all(ids_fd_, e.streams.data(), e.streams.size(), "ids.bin");
      } catch (const IoError& x) {
        failure = x.what();
      }
      lock.lock();
      busy_ = false;
      queued_ -= e.records.size() + e.streams.size();
      if (!failure.empty() && error_.empty()) error_ = failure;
      room_.notify_all();
    }
  }

  const int points_fd_, ids_fd_;
  std::mutex mutex_;
  std::condition_variable wake_, room_;
  std::deque<Encoded> queue_;
  size_t queued_ = 0;
  bool busy_ = false, closing_ = false;
  std::string error_;
  std::thread thread_;
};

class Builder {
 public:
  Builder(const Options& o, int points_fd, int ids_fd, Progress* progress)
      : o_(o), points_fd_(points_fd), ids_fd_(ids_fd), progress_(progress), pool_(threads(o.threads)) {
    const uint64_t usable = o.memory > kReserveBytes ? o.memory - kReserveBytes : 0;
    memory_points_ = std::max<uint64_t>(usable / kBytesPerPoint, std::max<uint64_t>(o.leaf, kSmallSubtree));
    tmp_ = o.tmp_dir;
    if (tmp_.empty()) {
      const char* env = std::getenv("TMPDIR");
      tmp_ = env && *env ? env : "/tmp";
    }
    // Free spill files kept for later stores: as many as twice the budget.
    spill_ = std::make_unique<SpillFiles>(tmp_, 2 * o.memory);
  }

  void run(RecordInput& input, Result& r) {
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<Store> root = read_input(input, r);
    const auto read = std::chrono::steady_clock::now();
    r.read_seconds = std::chrono::duration<double>(read - started).count();
    r.points = root ? root->count() : 0;
    if (r.points == 0) return;
    for (int k = 0; k < 3; ++k)
      if (!(std::fabs(r.box.lo[k]) <= kMaxCoordinate && std::fabs(r.box.hi[k]) <= kMaxCoordinate))
        throw InputError("a coordinate lies beyond +-1e9, where a double is too coarse for the 0.0001 steps");
    if (progress_) {
      progress_->total_points = r.points;
      progress_->phase = 1;
    }
    output_ = std::make_unique<OutputQueue>(points_fd_, ids_fd_);
    visit(std::move(root), r.box, 0, -1);
    spill_->close_free(pool_);
    output_->finish();
    r.nodes = std::move(nodes_);
    r.depth = depth_;
    r.points_bytes = points_at_;
    r.ids_bytes = ids_at_;
    r.max_error = max_error_;
    r.build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - read).count();
  }

 private:
  static unsigned threads(unsigned wanted) {
    if (wanted) return wanted;
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
  }

  // ---- Reading ----------------------------------------------------------

  // The root's store: in memory, in pieces, until it outgrows the budget,
  // then a spill file.
  struct RootWriter {
    std::vector<std::unique_ptr<MemoryStore>> pieces;
    std::unique_ptr<FileStore> file;
    uint64_t held = 0;
    bool first_box = true;
  };

  // The box and the skipped count of a batch.
  void take_counts(RootWriter& w, const Batch& b, Result& r) {
    if (b.any) {
      for (int k = 0; k < 3; ++k) {
        r.box.lo[k] = w.first_box ? b.box.lo[k] : std::min(r.box.lo[k], b.box.lo[k]);
        r.box.hi[k] = w.first_box ? b.box.hi[k] : std::max(r.box.hi[k], b.box.hi[k]);
      }
      w.first_box = false;
    }
    r.skipped += b.skipped;
  }

  void take(RootWriter& w, const Batch& b, Result& r) {
    take_counts(w, b, r);
    if (b.packed == 0) return;
    if (!w.file && w.held + b.packed > memory_points_) {
      w.file = std::make_unique<FileStore>(*spill_, 0);
      std::vector<uint8_t> sp;
      std::vector<uint32_t> si;
      for (auto& piece : w.pieces) w.file->append(piece->count(), piece->points(0, 0, sp), piece->ids(0, 0, si));
      w.pieces.clear();
    }
    if (w.file) {
      w.file->append(b.packed, b.points.data(), b.ids.data());
    } else {
      w.pieces.push_back(std::make_unique<MemoryStore>(b.packed));
      w.pieces.back()->write(0, b.packed, b.points.data(), b.ids.data());
    }
    w.held += b.packed;
  }

  std::unique_ptr<Store> finish(RootWriter& w) {
    if (w.file) return std::move(w.file);
    auto memory = std::make_unique<MemoryStore>(w.held);
    uint64_t at = 0;
    std::vector<uint8_t> sp;
    std::vector<uint32_t> si;
    for (auto& piece : w.pieces) {
      memory->write(at, piece->count(), piece->points(0, 0, sp), piece->ids(0, 0, si));
      at += piece->count();
      piece.reset();
    }
    return memory;
  }

  void note_progress(const Batch& b, const RootWriter& w) {
    if (!progress_) return;
    progress_->read_points = w.held;
    progress_->input_fraction = b.fraction;
  }

  std::unique_ptr<Store> read_input(RecordInput& input, Result& r) {
    RootWriter w;
    if (input.ranged()) {
      // Batches read and packed side by side, a window at a time, for the
      // box and the counts; the points are read again where needed.
      const uint64_t total = input.records();
      if (total > kMaxRecords)
        throw InputError("more than 4294967296 records: record numbers this large do not fit the index streams");
      const uint64_t batches = (total + kReadBatch - 1) / kReadBatch;
      std::vector<uint64_t> starts(batches + 1, 0);
      std::vector<Batch> window(pool_.size());
      std::vector<std::string> errors(window.size());
      for (uint64_t b0 = 0; b0 < batches; b0 += window.size()) {
        const uint64_t count = std::min<uint64_t>(window.size(), batches - b0);
        pool_.run(count, [&](size_t i, unsigned) {
          const uint64_t first = (b0 + i) * kReadBatch, n = std::min<uint64_t>(kReadBatch, total - first);
          errors[i].clear();
          if (input.read_range(first, n, window[i].records.data(), errors[i])) pack(window[i], n, first);
        });
        for (uint64_t i = 0; i < count; ++i) {
          if (!errors[i].empty()) throw InputError(errors[i]);
          if (!window[i].error.empty()) throw InputError(window[i].error);
          take_counts(w, window[i], r);
          starts[b0 + i + 1] = starts[b0 + i] + window[i].packed;
        }
        r.records = std::min(total, (b0 + count) * kReadBatch);
        if (progress_) {
          progress_->read_points = starts[b0 + count];
          progress_->input_fraction = static_cast<double>(r.records) / static_cast<double>(total ? total : 1);
        }
      }
      return std::make_unique<InputStore>(input, std::move(starts), total);
    }
    // In order: the next batch is read while this one is packed.
    Batch batches[2];
    auto fetch = [&input](Batch& into) {
      const size_t n = input.read(into.records.data(), kReadBatch);
      into.fraction = input.progress();
      return n;
    };
    std::future<size_t> next = std::async(std::launch::async, fetch, std::ref(batches[0]));
    for (int which = 0;; which ^= 1) {
      const size_t n = next.get();
      if (n == 0) break;
      next = std::async(std::launch::async, fetch, std::ref(batches[which ^ 1]));
      if (r.records + n > kMaxRecords)
        throw InputError("more than 4294967296 records: record numbers this large do not fit the index streams");
      pack(batches[which], n, r.records);
      if (!batches[which].error.empty()) throw InputError(batches[which].error);
      take(w, batches[which], r);
      r.records += n;
      note_progress(batches[which], w);
    }
    if (!input.error().empty()) throw InputError(input.error());
    return finish(w);
  }

  // ---- Growing ----------------------------------------------------------

  void encode_into(TNode& node, const uint8_t* points, const uint32_t* ids, uint64_t n, double& max_error) {
    node.count = n;
    encode(points, ids, n, node.qbox, node.stride, node.enc, max_error);
  }

  std::unique_ptr<TNode> make_node(const Box& cell, uint32_t level, const Plan& p) {
    auto node = std::make_unique<TNode>();
    node->level = level;
    node->cell = cell;
    node->qbox = p.qbox;
    node->stride = p.stride;
    return node;
  }

  // A node of an in-memory subtree: its points as indices into the
  // subtree's store (none for the subtree's root, which holds all of them).
  struct Task {
    TNode* node;
    IndexList list;
    uint64_t count;
    bool all;
    SegmentCounts counts;  // its segments, when counted by its parent's split
    bool counted;
    const uint64_t* indices() const { return all ? nullptr : list.data(); }
    const SegmentCounts* given() const { return counted ? &counts : nullptr; }
  };

  void encode_leaf(const MemoryStore& base, const Task& t, double& max_error) {
    std::vector<uint8_t> points;
    std::vector<uint32_t> ids;
    gather_indexed(base, t.indices(), t.count, points, ids);
    encode_into(*t.node, points.data(), ids.data(), t.count, max_error);
  }

  // Splits a node and makes its children's tasks.
  void split_task(const MemoryStore& base, Task& t, const Plan& p, std::vector<Task>& next, double& max_error) {
    TNode& node = *t.node;
    IndexSplit s =
        split_indexed(base, t.indices(), t.count, p.split, nullptr, t.given(), next_split(node.cell, p, node.level));
    take_split(t, p, s, next, max_error);
  }

  // A node's split done: its sample encoded, its children's tasks made.
  void take_split(Task& t, const Plan& p, IndexSplit& s, std::vector<Task>& next, double& max_error) {
    TNode& node = *t.node;
    t.list = IndexList();
    t.counts = SegmentCounts();
    encode_into(*t.node, s.sample_points.data(), s.sample_ids.data(), p.split.sample, max_error);
    IndexList* halves[2] = {&s.lower, &s.upper};
    for (int side = 0; side < 2; ++side) {
      const uint64_t count = halves[side]->size();
      if (count == 0) continue;
      const Box c = child_cell(node.cell, p.split, side);
      node.kids[side] = make_node(c, node.level + 1, plan_for(c, count, node.level + 1, o_));
      next.push_back(
          {node.kids[side].get(), std::move(*halves[side]), count, false, std::move(s.counts[side]), s.counted[side]});
    }
  }

  // The large nodes of a level split side by side, the segments of a group
  // of them handed out in one pool run: a group has a segment for every
  // thread (a level of a few nodes keeps every thread busy, as does one of
  // many), and no more nodes than that, so that few nodes hold their lists
  // and their halves' at once.
  void split_level(const MemoryStore& base, std::vector<Task>& big, const std::vector<Plan>& plans,
                   std::vector<std::vector<Task>>& next, std::vector<double>& errors) {
    std::vector<std::vector<uint8_t>> samples(pool_.size());
    for (size_t from = 0; from < big.size();) {
      std::vector<std::unique_ptr<IndexedSplitter>> splits;
      uint64_t segments = 0;
      for (size_t i = from; i < big.size() && segments < pool_.size(); ++i) {
        const TNode& node = *big[i].node;
        splits.push_back(std::make_unique<IndexedSplitter>(base, big[i].indices(), big[i].count, plans[i].split,
                                                           big[i].given(),
                                                           next_split(node.cell, plans[i], node.level)));
        segments += splits.back()->segments();
      }
      auto each_segment = [&](bool counting) {
        // Item offsets of the splits; a split whose counts are given has
        // none to count.
        std::vector<uint64_t> first = {0};
        for (auto& split : splits) first.push_back(first.back() + (counting && split->given() ? 0 : split->segments()));
        pool_.run(first.back(), [&](size_t item, unsigned worker) {
          const size_t i = static_cast<size_t>(std::upper_bound(first.begin(), first.end(), item) - first.begin()) - 1;
          if (counting)
            splits[i]->count(item - first[i]);
          else
            splits[i]->resume(item - first[i], samples[worker]);
        });
      };
      each_segment(true);
      for (auto& split : splits) split->prepare();
      each_segment(false);
      for (size_t j = 0; j < splits.size(); ++j) {
        IndexSplit s = splits[j]->finish();
        splits[j].reset();
        take_split(big[from + j], plans[from + j], s, next[from + j], errors[from + j]);
      }
      from += splits.size();
    }
  }

  // A subtree on one thread.
  void grow_serial(const MemoryStore& base, Task t, double& max_error) {
    const Plan p = plan_for(t.node->cell, t.count, t.node->level, o_);
    if (p.leaf) {
      encode_leaf(base, t, max_error);
      return;
    }
    std::vector<Task> kids;
    split_task(base, t, p, kids, max_error);
    for (Task& kid : kids) grow_serial(base, std::move(kid), max_error);
  }

  // An in-memory subtree, level by level: the large nodes of a level split
  // segment-parallel together; small subtrees are left to the pool as
  // tasks.
  std::unique_ptr<TNode> grow(const MemoryStore& base, const Box& cell, uint32_t level, SegmentCounts* counts,
                              std::vector<Task>& tasks) {
    auto root = make_node(cell, level, plan_for(cell, base.count(), level, o_));
    std::vector<Task> current;
    current.push_back(
        {root.get(), {}, base.count(), true, counts ? std::move(*counts) : SegmentCounts(), counts != nullptr});
    while (!current.empty()) {
      std::vector<Task> big;
      std::vector<Plan> plans;
      for (Task& t : current) {
        const Plan p = plan_for(t.node->cell, t.count, t.node->level, o_);
        if (p.leaf || t.count <= kSmallSubtree) {
          tasks.push_back(std::move(t));
        } else {
          big.push_back(std::move(t));
          plans.push_back(p);
        }
      }
      std::vector<std::vector<Task>> next(big.size());
      std::vector<double> errors(big.size(), 0.0);
      split_level(base, big, plans, next, errors);
      for (double e : errors) max_error_ = std::max(max_error_, e);
      current.clear();
      for (auto& kids : next)
        for (Task& kid : kids) current.push_back(std::move(kid));
    }
    return root;
  }

  // Asks for the halves of a split of node `p` that will be split in turn
  // to be counted as they are written.
  NextSplit next_split(const Box& cell, const Plan& p, uint32_t level) const {
    return [this, cell, p, level](int side, uint64_t count, SplitPlan& plan) {
      const Plan kid = plan_for(child_cell(cell, p.split, side), count, level + 1, o_);
      if (kid.leaf) return false;
      plan = kid.split;
      return true;
    };
  }

  // `counts`: the node's segments, counted while its parent wrote it.
  uint64_t visit(std::unique_ptr<Store> data, const Box& cell, uint32_t level, int64_t parent,
                 SegmentCounts* counts = nullptr) {
    const Plan p = plan_for(cell, data->count(), level, o_);
    if (data->in_memory() || data->count() <= memory_points_ || p.leaf) {
      std::unique_ptr<MemoryStore> memory;
      if (data->in_memory())
        memory.reset(static_cast<MemoryStore*>(data.release()));
      else
        memory = load(*data, pool_);
      data.reset();
      std::vector<Task> tasks;
      std::unique_ptr<TNode> root = grow(*memory, cell, level, counts, tasks);
      std::vector<double> errors(tasks.size(), 0.0);
      pool_.run(tasks.size(), [&](size_t i, unsigned) { grow_serial(*memory, std::move(tasks[i]), errors[i]); });
      memory.reset();
      for (double e : errors) max_error_ = std::max(max_error_, e);
      return emit(*root, parent);
    }
    // Too large for memory: split with its large descendants in passes over
    // its run, the nodes below them spilled.
    CascadePolicy policy;
    policy.splits = [this](const Box& c, uint32_t at, uint64_t count, SplitPlan& plan) {
      const Plan kid = plan_for(c, count, at, o_);
      if (kid.leaf) return false;
      plan = kid.split;
      return true;
    };
    policy.memory_points = memory_points_;
    policy.room = memory_points_ * kBytesPerPoint;  // an in-memory subtree's, later
    policy.make = [this](uint64_t count, const std::vector<uint64_t>& starts) {
      return std::make_unique<FileStore>(*spill_, count, starts);
    };
    std::vector<CascadeNode> nodes = cascade(*data, cell, level, p.split, pool_, counts, policy);
    data.reset();
    return place(nodes, 0, parent);
  }

  // Node i of a cascade and its subtree, in file order: a split node with
  // its sample, a node below the cascade grown from its store.
  uint64_t place(std::vector<CascadeNode>& nodes, int i, int64_t parent) {
    CascadeNode& c = nodes[i];
    if (!c.inner) return visit(std::move(c.store), c.cell, c.level, parent, c.counted ? &c.counts : nullptr);
    auto node = make_node(c.cell, c.level, plan_for(c.cell, c.count, c.level, o_));
    encode_into(*node, c.sample_points.data(), c.sample_ids.data(), c.plan.sample, max_error_);
    c.sample_points = std::vector<uint8_t>();
    c.sample_ids = std::vector<uint32_t>();
    const uint64_t id = emit(*node, parent);
    for (const int kid : c.kids)
      if (kid >= 0) {
        const uint64_t child = place(nodes, kid, static_cast<int64_t>(id));
        nodes_[id].children.push_back(child);
      }
    return id;
  }

  // ---- Output -----------------------------------------------------------

  uint64_t emit(TNode& t, int64_t parent) {
    const uint64_t id = nodes_.size();
    Node n;
    n.parent = parent;
    n.level = t.level;
    n.bounds = t.cell;
    n.qbox = t.qbox;
    n.count = t.count;
    n.stride = t.stride;
    n.offset = points_at_;
    n.bytes = t.enc.records.size();
    n.ids_offset = ids_at_;
    n.ids_bytes = t.enc.streams.size();
    nodes_.push_back(n);
    depth_ = std::max(depth_, t.level);
    points_at_ += n.bytes;
    ids_at_ += n.ids_bytes;
    if (progress_) progress_->placed_points += t.count;
    output_->push(std::move(t.enc));
    t.enc = Encoded();
    for (auto& kid : t.kids)
      if (kid) {
        const uint64_t child = emit(*kid, static_cast<int64_t>(id));
        nodes_[id].children.push_back(child);
        kid.reset();
      }
    return id;
  }

  const Options o_;
  const int points_fd_, ids_fd_;
  std::unique_ptr<OutputQueue> output_;
  Progress* progress_;
  Pool pool_;
  uint64_t memory_points_ = 0;
  std::string tmp_;
  std::unique_ptr<SpillFiles> spill_;  // outlives every store
  std::vector<Node> nodes_;
  uint32_t depth_ = 0;
  uint64_t points_at_ = 0, ids_at_ = 0;
  double max_error_ = 0;
};

}  // namespace

Result build(RecordInput& input, const Options& options, int points_fd, int ids_fd, Progress* progress) {
  Result r;
  try {
    Builder b(options, points_fd, ids_fd, progress);
    b.run(input, r);
  } catch (const InputError& e) {
    r.kind = Result::bad_input;
    r.error = e.what();
  } catch (const LibraryError& e) {
    r.kind = Result::library_failed;
    r.error = e.what();
  } catch (const SpillError& e) {
    r.kind = Result::io_error;
    r.error = e.what();
  } catch (const IoError& e) {
    r.kind = Result::io_error;
    r.error = e.what();
  } catch (const std::bad_alloc&) {
    r.kind = Result::io_error;
    r.error = "out of memory";
  }
  return r;
}

}  // namespace lod
