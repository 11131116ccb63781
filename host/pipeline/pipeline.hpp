// The stages of a run's second pass, each written once for both modes. A
// stage has three parts: begin takes the run-wide facts it needs before its
// first batch (the run's length and box), batch does its work on one batch
// of blocks, and finish checks what the batches added up to and reports the
// stage's rows and notes, once. run_pipeline (run.cpp) drives them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "parallel.hpp"
#include "stages.hpp"
#include "vorda/point_quantize.h"

namespace demo {

constexpr int32_t kStride = 14;  // quantized records of 24-bit coordinates
constexpr uint32_t kBlock = VOP_MAX_BLOCK_COUNT;
extern const char* const kHalfNames[2];  // "lower", "upper"

// An allocator whose vectors leave new elements as they come, so that a
// large buffer can be cleared by all the workers rather than one thread
// (clearing it is what touches its fresh pages).
template <typename T>
struct LeftAsIs : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = LeftAsIs<U>;
  };
  LeftAsIs() = default;
  template <typename U>
  LeftAsIs(const LeftAsIs<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// One batch of the second pass: its packed points and, once split, its
// halves as records and as index lists, each in run order. Its buffers
// start cleared, as the workers clear them.
struct Batch {
  const uint8_t* points = nullptr;
  size_t count = 0;
  uint64_t first = 0;                                    // run position of points[0]
  std::vector<uint8_t, LeftAsIs<uint8_t>> records[2];    // RawPoints of the lower and upper half
  std::vector<uint64_t, LeftAsIs<uint64_t>> indices[2];  // their run positions
  std::vector<uint32_t> sizes[2];                        // entries of each list (one per block that has any)
  size_t got[2] = {0, 0};                                // entries of each half in this batch
  explicit Batch(size_t capacity);
};

// Where the stages append their outputs; null when nothing is written.
// `error` receives why a write failed (the caller's fault: exit status 2).
struct Sink {
  OutputWriter* writer = nullptr;
  std::string error;
};

// The streaming split and the indexed split over the same blocks: both
// carry state from block to block, so they run on the calling thread, and
// each index must name the very record the streaming split copied.
// Needs the run's length (sample positions) and box (split value).
class SplitStage {
 public:
  Outcome begin(const Run& run, uint32_t axis, int64_t asked_samples, Split& split, Report& report);
  Outcome batch(Batch& batch, Split& split, Report& report);
  // `whole`: every batch went through (else the counts are not checked).
  Outcome finish(const Run& run, Split& split, bool whole, Report& report);

 private:
  uint8_t state_[VOP_STATE_SIZE] = {}, indexed_state_[VOP_STATE_SIZE] = {};
  std::vector<uint8_t> indexed_samples_;
  std::vector<uint64_t> identity_;
  int64_t asked_ = -1;
  uint64_t wanted_ = 0, blocks_ = 0, done_[2] = {0, 0};
  uint32_t samples_ = 0;
  std::chrono::steady_clock::duration split_spent_{}, indexed_spent_{};
};

// The SSE2 encoder on each half's records against the run's box (its maximum
// raised by quantize_box_max), and at the end on the sample, which the
// scalar path must encode to the same bytes. Needs the run's box: one wider
// than 24-bit counts of 0.1 mm reach skips it.
class QuantizeStage {
 public:
  void begin(const Run& run, size_t batch_capacity);
  bool quantized() const { return wide_axis_ < 0; }
  Outcome batch(int half, const Batch& batch, Sink& sink, Report& report);
  Outcome finish(const Run& run, const Split& split, Sink& sink, std::vector<Quantized>& sets, Report& report);

 private:
  int wide_axis_ = -1;
  bool raised_ = false;  // a box maximum above the run's (quantize_box_max)
  double box_min_[3] = {0, 0, 0}, box_max_[3] = {0, 0, 0};
  std::vector<uint8_t> records_;
  uint64_t done_[2] = {0, 0};
  double max_error_[2] = {0, 0};
  Timing timing_[2];
};

// Each half's index lists through the index delta codec and back, then
// narrowed to 32 bits in place and widened again. Needs nothing of the run.
class IndexStage {
 public:
  Outcome batch(int half, Batch& batch, Sink& sink, Report& report);
  void finish(std::vector<Compressed>& compressed, Report& report);

 private:
  std::vector<uint8_t> streams_;
  std::vector<uint32_t> lengths_;
  uint64_t lists_[2] = {0, 0}, indices_[2] = {0, 0}, stream_bytes_[2] = {0, 0}, forms_[2][9] = {};
  Timing encode_[2], decode_, pack_;
};

}  // namespace demo
