// vopi_gather, vopi_block, vopi_memory: the split over point indices.
#include <bit>
#include <cstring>

#include "indexed.hpp"
#include "block_checks.hpp"
#include "raw_point.hpp"
#include "spans.hpp"
#include "split_state.hpp"
#include "split_walk.hpp"
#include "status.hpp"
#include "vorda/point_quantize.h"

namespace vorda::split {
namespace {

// Copies or splits runs of 29-byte points, picked by a list of 64-bit indices or taken as
// consecutive records. Each export packs its arguments into a struct, and a worker validates them
// before it writes any output. vopi_block carries a run over several calls through the caller's
// state bytes, which are loaded during its checks and stored after its walk. vopi_memory takes a
// whole run in one call and only writes the state.
struct GatherArgs {
  const uint8_t* points;
  uint64_t points_bytes;
  uint64_t point_count;
  const uint8_t* indices;
  int32_t indices_bytes;
  uint32_t count;
  uint32_t mode;
  uint8_t* out;
  int32_t out_bytes;
};

// The order of the tests decides which status wins when several apply: bad argument for the spans,
// then overlap, then size, then index range.
int32_t check_gather(const GatherArgs& a) {
  // Each slot is filled by one of the span calls below, so spans_ok may run only after all of them
  // have succeeded.
  Span spans[3];
  if (a.count > kIndexedCapacity || a.mode > mode_sequential) return status_bad_argument;
  if (!points_ok(a.points, a.points_bytes, a.point_count, spans[0])) return status_bad_argument;
  if (!span32(a.indices, a.indices_bytes, spans[1]) || !span32(a.out, a.out_bytes, spans[2]))
    return status_bad_argument;
  if (!spans_ok(spans, 3)) return status_overlap;
  if (a.mode == mode_listed) {
    // The sizes come before the range test, because that test reads count entries from indices.
    // Three listed points need 3 · 29 = 87 bytes of out.
    if (a.indices_bytes < kIndexSize * a.count || a.out_bytes < kRawPointSize * a.count) return status_too_small;
    if (a.count == 0) return status_ok;
    if (!indices_in_range(a.indices, a.count, a.point_count)) return status_bad_index;
    return status_ok;
  }
  // Sequential mode copies the first count points, so a list must be absent and the array long
  // enough. With point_count 10 and count 11 this is a bad argument, not a bad index.
  if (a.indices != nullptr || a.indices_bytes != 0 || a.point_count < a.count) return status_bad_argument;
  if (a.out_bytes < kRawPointSize * a.count) return status_too_small;
  return status_ok;
}

int32_t gather(const GatherArgs& a) noexcept {
  // Any nonzero result ends the call, so this pattern relies on status_ok being 0.
  if (const int32_t rc = check_gather(a)) return rc;
  // Leaves before memcpy, which needs valid pointers even for a size of zero.
  if (a.count == 0) return status_ok;
  if (a.mode == mode_sequential) {
    // The cast comes first so that the product is formed in size_t.
    std::memcpy(a.out, a.points, static_cast<size_t>(kRawPointSize) * a.count);
    return status_ok;
  }
  // Indices were tested in check_gather and are used here without a further test. They may repeat
  // or run backwards; index 3 copies the record at byte 87.
  for (uint32_t i = 0; i < a.count; ++i)
    copy_record(a.out + kRawPointSize * i, a.points + kRawPointSize * load_le64(a.indices + kIndexSize * i));
  return status_ok;
}

// Arguments of one block of a run. The indices belong to this block alone, while points serves the
// whole run.
struct BlockArgs {
  uint8_t* state;
  const uint8_t* points;
  uint64_t points_bytes;
  uint64_t point_count;
  const uint8_t* indices;
  int32_t indices_bytes;
  uint32_t count;
  uint32_t mode;
  uint8_t* samples;
  int32_t samples_bytes;
  uint8_t* lower;
  int32_t lower_bytes;
  uint8_t* upper;
  int32_t upper_bytes;
};

// Fills st from the caller's state as well as checking, so block() may use st only when this
// returns status_ok.
int32_t check_block(const BlockArgs& a, SplitState& st) {
  Span spans[6];
  if (a.state == nullptr || a.count > kMaxBlockCount || a.mode > mode_sequential) return status_bad_argument;
  if (!state_span(a.state, spans[0])) return status_bad_argument;
  if (!points_ok(a.points, a.points_bytes, a.point_count, spans[1])) return status_bad_argument;
  if (!span32(a.indices, a.indices_bytes, spans[2]) || !span32(a.samples, a.samples_bytes, spans[3]) ||
      !span32(a.lower, a.lower_bytes, spans[4]) || !span32(a.upper, a.upper_bytes, spans[5]))
    return status_bad_argument;
  if (!spans_ok(spans, 6)) return status_overlap;
  // Loaded only after the overlap test, and before the tests below that depend on the run's total
  // and on the room its outputs need.
  if (const int32_t rc = load_run_state(a.state, a.count, st)) return rc;
  // A run of 1000 over 900 points is refused at its first block, even if that block asks for only
  // 100.
  if (a.mode == mode_sequential) {
    // The whole run must lie within points, not only this block.
    if (a.indices != nullptr || a.indices_bytes != 0 || static_cast<uint64_t>(st.total) > a.point_count)
      return status_bad_argument;
  } else if (a.indices_bytes < kIndexSize * a.count) {
    return status_too_small;
  }
  if (!key_outputs_fit(a.samples_bytes, a.lower_bytes, a.upper_bytes, a.count, st)) return status_too_small;
  // Comes last because it reads every index, which the size test above has shown to be present.
  if (a.mode == mode_listed && !indices_in_range(a.indices, a.count, a.point_count)) return status_bad_index;
  return status_ok;
}

int32_t block(const BlockArgs& a) noexcept {
  SplitState st;
  if (const int32_t rc = check_block(a, st)) return rc;
  // An empty block is still fully checked, but block() then leaves the state bytes unwritten.
  if (a.count == 0) return status_ok;
  const KeyOut out{a.samples, a.lower, a.upper};
  if (a.mode == mode_sequential) {
    // Points already handled by earlier blocks. With 1000 processed, this block starts at byte
    // 29000 of points.
    const auto first = static_cast<uint64_t>(st.processed);
    walk(st, a.count, ContiguousRun{a.points + kRawPointSize * first, first}, out);
  } else {
    // The list starts at its own entry 0 in each call, unlike the sequential case, which moves on
    // by the processed count.
    walk(st, a.count, ListedRun{a.points, a.indices, 0}, out);
  }
  // Stored only after the walk, so a block refused by a check is not recorded as done here and can
  // be sent again.
  store_state(a.state, st);
  return status_ok;
}

// Samples receive whole raw points but halves receive indices, so the two outputs are sized by
// different units.
struct MemoryArgs {
  const uint8_t* points;
  uint64_t points_bytes;
  uint64_t point_count;
  const uint8_t* indices;
  int32_t indices_bytes;
  uint32_t n;
  uint32_t mode;
  uint32_t s;
  uint32_t axis;
  double split_value;
  uint8_t* samples;
  int32_t samples_bytes;
  uint8_t* halves;
  int32_t halves_bytes;
  uint8_t* state;
};

int32_t check_memory(const MemoryArgs& a) {
  Span spans[5];
  if (a.state == nullptr) return status_bad_argument;
  // n < s must be refused here: the halves size below uses the unsigned n - s, which would wrap.
  if (a.n > kIndexedCapacity || a.s > kMaxSampleCount || a.n < a.s || a.axis > 2 || a.mode > mode_sequential)
    return status_bad_argument;
  if (!points_ok(a.points, a.points_bytes, a.point_count, spans[0])) return status_bad_argument;
  if (!span32(a.indices, a.indices_bytes, spans[1]) || !span32(a.samples, a.samples_bytes, spans[2]) ||
      !span32(a.halves, a.halves_bytes, spans[3]))
    return status_bad_argument;
  if (!state_span(a.state, spans[4])) return status_bad_argument;
  if (!spans_ok(spans, 5)) return status_overlap;
  if (a.mode == mode_sequential) {
    // The run starts at point 0, so n points must exist.
    if (a.indices != nullptr || a.indices_bytes != 0 || a.point_count < a.n) return status_bad_argument;
  } else if (a.indices_bytes < kIndexSize * a.n) {
    return status_too_small;
  }
  if (a.samples_bytes < kRawPointSize * a.s) return status_too_small;
  // With n = 10 and s = 3, samples need 87 bytes and halves need room for 7 indices.
  if (a.halves_bytes < kIndexSize * (a.n - a.s)) return status_too_small;
  // Listed mode: the index range test (status 5) comes last; memory() runs
  // it inside the counting pass, which writes nothing.
  return status_ok;
}

int32_t memory(const MemoryArgs& a) noexcept {
  if (const int32_t rc = check_memory(a)) return rc;
  // bit_cast hands over the exact bits of split_value, so -0.0 and NaN patterns survive unchanged.
  const SplitState fresh = start_state(a.n, a.s, a.axis, std::bit_cast<uint64_t>(a.split_value));
  SplitState done;
  if (a.mode == mode_sequential) {
    // No index needs testing here, so counting and placing can go through one call.
    done = split_in_memory<KeyOut>(fresh, a.n, ContiguousRun{a.points, 0}, a.samples, a.halves);
  } else {
    // Every index is tested in the counting pass, before the first write.
    // With no points every index is out of range, and none may be read.
    if (a.n > 0 && a.point_count == 0) return status_bad_index;
    // The counting run reports through this pointer; the flag can be read only once the pass has
    // ended.
    bool bad = false;
    done = count_halves(fresh, a.n, CheckedListedRun{a.points, a.indices, a.point_count, &bad});
    if (bad) return status_bad_index;
    // Starts again from fresh and takes the finished counts from done. The unchecked run is
    // enough, since the first pass tested the same indices.
    place_halves<KeyOut>(fresh, done, a.n, ListedRun{a.points, a.indices, 0}, a.samples, a.halves);
  }
  // Reached for an empty run too, so the state is written even when n is 0, unlike in block().
  store_state(a.state, done);
  return status_ok;
}

}  // namespace
}  // namespace vorda::split

extern "C" {

VOP_API int32_t vopi_gather(const uint8_t* points, uint64_t points_bytes, uint64_t point_count, const uint8_t* indices,
                            int32_t indices_bytes, uint32_t count, uint32_t mode, uint8_t* out, int32_t out_bytes) {
  // Naming the fields keeps the many arguments of equal type from being swapped unnoticed; they
  // must follow the struct's declaration order.
  return vorda::split::gather({.points = points,
                               .points_bytes = points_bytes,
                               .point_count = point_count,
                               .indices = indices,
                               .indices_bytes = indices_bytes,
                               .count = count,
                               .mode = mode,
                               .out = out,
                               .out_bytes = out_bytes});
}

VOP_API int32_t vopi_block(uint8_t* state, const uint8_t* points, uint64_t points_bytes, uint64_t point_count,
                           const uint8_t* indices, int32_t indices_bytes, uint32_t count, uint32_t mode,
                           uint8_t* samples, int32_t samples_bytes, uint8_t* lower, int32_t lower_bytes, uint8_t* upper,
                           int32_t upper_bytes) {
  return vorda::split::block({.state = state,
                              .points = points,
                              .points_bytes = points_bytes,
                              .point_count = point_count,
                              .indices = indices,
                              .indices_bytes = indices_bytes,
                              .count = count,
                              .mode = mode,
                              .samples = samples,
                              .samples_bytes = samples_bytes,
                              .lower = lower,
                              .lower_bytes = lower_bytes,
                              .upper = upper,
                              .upper_bytes = upper_bytes});
}

VOP_API int32_t vopi_memory(const uint8_t* points, uint64_t points_bytes, uint64_t point_count, const uint8_t* indices,
                            int32_t indices_bytes, uint32_t run_count, uint32_t mode, uint32_t sample_count,
                            uint32_t axis, double split_value, uint8_t* samples, int32_t samples_bytes, uint8_t* halves,
                            int32_t halves_bytes, uint8_t* state) {
  // run_count becomes n and sample_count becomes s, the names used in the checks.
  return vorda::split::memory({.points = points,
                               .points_bytes = points_bytes,
                               .point_count = point_count,
                               .indices = indices,
                               .indices_bytes = indices_bytes,
                               .n = run_count,
                               .mode = mode,
                               .s = sample_count,
                               .axis = axis,
                               .split_value = split_value,
                               .samples = samples,
                               .samples_bytes = samples_bytes,
                               .halves = halves,
                               .halves_bytes = halves_bytes,
                               .state = state});
}

}  // extern "C"
