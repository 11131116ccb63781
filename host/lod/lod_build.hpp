// The level-of-detail builder: packed points in, a tree of splits out. Each
// node keeps the split's evenly spaced sample of its points and hands the
// rest to two children cut at the middle of its bounds on their longest axis,
// until a node is small enough to be a leaf. Node records go out quantized
// against the node's own box, with the input record numbers of its points as
// index delta streams. docs/tileset.md describes the files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lod {

constexpr size_t kRecordBytes = 40;  // E57Record
constexpr size_t kPointBytes = 29;   // RawPoint
// Record numbers are stored as 32-bit values: the index delta streams hold
// indices up to 2^32 - 1, so no more records than that can be numbered.
constexpr uint64_t kMaxRecords = 4294967296ull;

// E57Records in input order, batch by batch.
class RecordInput {
 public:
  virtual ~RecordInput() = default;
  // Writes up to `max` records to `out`; returns how many, 0 at the end or on
  // an error (then error() is not empty).
  virtual size_t read(uint8_t* out, size_t max) = 0;
  virtual std::string error() const = 0;
  // How far through the input, 0 .. 1.
  virtual double progress() const = 0;
  // An input whose records can be read at any position, by several threads
  // at once, says so and how many records it has; read() is then not used.
  virtual bool ranged() const { return false; }
  virtual uint64_t records() const { return 0; }
  // Records first .. first + n - 1 into out; false and `error` set on a
  // failure.
  virtual bool read_range(uint64_t /*first*/, size_t /*n*/, uint8_t* /*out*/, std::string& error) const {
    error = "this input is read in order only";
    return false;
  }
};

struct Options {
  uint32_t sample = 16384;          // sample points of an inner node, 1 .. 32767
  uint64_t leaf = 32768;            // a node of at most this many points is a leaf, >= sample
  uint64_t memory = 1024ull << 20;  // bytes the build may hold; more spills to tmp_dir
  unsigned threads = 0;             // 0: every core
  std::string tmp_dir;              // where spills go ("" for $TMPDIR, else /tmp)
};

struct Box {
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
};

struct Node {
  int64_t parent = -1;
  uint32_t level = 0;
  Box bounds;  // the node's cell: every point of its subtree lies inside
  Box qbox;    // the box its records are quantized against
  uint64_t count = 0;
  int stride = 14;
  uint64_t offset = 0, bytes = 0, ids_offset = 0, ids_bytes = 0;
  std::vector<uint64_t> children;
};

// How a build went. kind says whose fault a failure is.
struct Result {
  enum Kind { ok, bad_input, io_error, library_failed } kind = ok;
  std::string error;
  uint64_t records = 0, points = 0, skipped = 0;
  Box box;                  // of the packed points (meaningless when points is 0)
  std::vector<Node> nodes;  // in file order: node i has id i, a parent before its children
  uint32_t depth = 0;       // levels below the root
  uint64_t points_bytes = 0, ids_bytes = 0;
  double max_error = 0;                        // largest reconstruction error of any coordinate
  double read_seconds = 0, build_seconds = 0;  // the reading pass, and the rest
};

// Counters a progress display may read while a build runs.
struct Progress {
  std::atomic<int> phase{0};  // 0 reading, 1 building
  std::atomic<uint64_t> read_points{0}, placed_points{0}, total_points{0};
  std::atomic<double> input_fraction{0};
};

// Reads `input` to its end and writes every node's records to points_fd and
// its streams to ids_fd, both from their current end, in node order.
Result build(RecordInput& input, const Options& options, int points_fd, int ids_fd, Progress* progress);

}  // namespace lod
