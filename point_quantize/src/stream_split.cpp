// vop_init, vop_block and the constant exports of the split families.
#include <bit>

#include "block_checks.hpp"
#include "raw_point.hpp"
#include "spans.hpp"
#include "split_state.hpp"
#include "split_walk.hpp"
#include "status.hpp"
#include "vorda/point_quantize.h"

namespace vorda::split {
namespace {

// Tests the record pointer and the run parameters without writing anything, so a refused init
// leaves the record as it was. The split value is not tested here: any double is accepted, NaN
// included.
int32_t check_init(const uint8_t* state, int64_t total, uint32_t sample_count, uint32_t axis) {
  Span unused;
  // The record must be a valid 64-byte span, or no block call could use it.
  if (!state_span(state, unused)) return status_bad_argument;
  if (total < 0) return status_bad_argument;
  if (sample_count > kMaxSampleCount) return status_bad_argument;
  // Widening the unsigned count to 64 bits keeps the comparison signed and exact. A total of 5
  // passes with sample_count 5 and is refused with 6.
  if (total < static_cast<int64_t>(sample_count)) return status_bad_argument;
  if (axis > 2) return status_bad_argument;
  return status_ok;
}

int32_t init(uint8_t* state, int64_t total, uint32_t sample_count, uint32_t axis, double split_value) noexcept {
  if (const int32_t rc = check_init(state, total, sample_count, axis)) return rc;
  // The split value enters the state as its bit pattern, so the sign of zero and a NaN payload
  // survive the conversion.
  store_state(state, start_state(total, sample_count, axis, std::bit_cast<uint64_t>(split_value)));
  return status_ok;
}

struct BlockArgs {
  uint8_t* state;
  const uint8_t* points;
  int32_t points_bytes;
  uint32_t count;
  uint8_t* samples;
  int32_t samples_bytes;
  uint8_t* lower;
  int32_t lower_bytes;
  uint8_t* upper;
  int32_t upper_bytes;
};

// Fills st for the caller, which may use it only when the result is status_ok. The order decides
// which status is reported when several things are wrong: overlap comes before a bad state, and a
// bad state before a short buffer.
int32_t check_block(const BlockArgs& a, SplitState& st) {
  Span spans[5];
  if (!state_span(a.state, spans[0])) return status_bad_argument;
  if (a.count > kMaxBlockCount) return status_bad_argument;
  if (!span32(a.points, a.points_bytes, spans[1]) || !span32(a.samples, a.samples_bytes, spans[2]) ||
      !span32(a.lower, a.lower_bytes, spans[3]) || !span32(a.upper, a.upper_bytes, spans[4]))
    return status_bad_argument;
  if (!spans_ok(spans, 5)) return status_overlap;
  if (const int32_t rc = load_run_state(a.state, a.count, st)) return rc;
  // The sizes wait until here because the samples requirement depends on the sample_count just
  // loaded. Lower and upper must each hold the whole block, since how the points divide is not yet
  // known: a block of 10 needs room for 10 in both.
  const int64_t block_bytes = kRawPointSize * a.count;
  if (a.points_bytes < block_bytes || a.upper_bytes < block_bytes || a.lower_bytes < block_bytes ||
      a.samples_bytes < kRawPointSize * st.sample_count)
    return status_too_small;
  return status_ok;
}

int32_t block(const BlockArgs& a) noexcept {
  SplitState st;
  if (const int32_t rc = check_block(a, st)) return rc;
  // An empty block is still fully checked, but leaves the stored record unwritten.
  if (a.count == 0) return status_ok;
  walk(st, a.count, ContiguousRun{a.points, 0}, RecordOut{a.samples, a.lower, a.upper});
  // The walk works on the local copy, so progress reaches the caller's record only here, ready for
  // the next block.
  store_state(a.state, st);
  return status_ok;
}

}  // namespace
}  // namespace vorda::split

using namespace vorda::split;

extern "C" {

// All three version exports return the same constant, so changing it moves every family at once.
VOP_API int32_t vop_abi_version(void) { return kAbiVersion; }
VOP_API int32_t vop_state_size(void) { return static_cast<int32_t>(kStateBytes); }
VOP_API int32_t vop_raw_point_size(void) { return static_cast<int32_t>(kRawPointSize); }
VOP_API int32_t vop_memory_capacity(void) { return static_cast<int32_t>(kMemoryCapacity); }
VOP_API int32_t vopi_abi_version(void) { return kAbiVersion; }
VOP_API int32_t vopi_index_size(void) { return static_cast<int32_t>(kIndexSize); }
VOP_API int32_t vopi_memory_capacity(void) { return static_cast<int32_t>(kIndexedCapacity); }
VOP_API int32_t vopi2_abi_version(void) { return kAbiVersion; }

VOP_API int32_t vop_init(uint8_t* state, int64_t total, uint32_t sample_count, uint32_t axis, double split_value) {
  return init(state, total, sample_count, axis, split_value);
}

VOP_API int32_t vop_block(uint8_t* state, const uint8_t* points, int32_t points_bytes, uint32_t count, uint8_t* samples,
                          int32_t samples_bytes, uint8_t* lower, int32_t lower_bytes, uint8_t* upper,
                          int32_t upper_bytes) {
  // Naming the fields keeps the like-typed pointers and lengths from being swapped unnoticed; the
  // names must follow the declaration order of BlockArgs.
  return block({.state = state,
                .points = points,
                .points_bytes = points_bytes,
                .count = count,
                .samples = samples,
                .samples_bytes = samples_bytes,
                .lower = lower,
                .lower_bytes = lower_bytes,
                .upper = upper,
                .upper_bytes = upper_bytes});
}

}  // extern "C"
