// vopi2_validate, vopi2_gather, vopi2_block: the split over global ids.
//
// A window of the global numbering is a points array whose record j has id
// base_id + j. Id lists must be strictly increasing and inside the window.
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

// base_id and point_count such that every id of the window is below
// kMaxPointCount; then the points array by its own rules.
bool window_ok(const uint8_t* points, uint64_t points_bytes, uint64_t point_count, int64_t base_id, Span& out) {
  // A negative base must go first, because the last line casts base_id to unsigned, where -1 would
  // become a huge value.
  if (base_id < 0) return false;
  if (!points_ok(points, points_bytes, point_count, out)) return false;
  // Written as a subtraction, which relies on points_ok having already held point_count to the
  // limit; otherwise the right side would wrap. With base_id equal to the difference, the window's
  // last id is kMaxPointCount - 1.
  return static_cast<uint64_t>(base_id) <= kMaxPointCount - point_count;
}

// The window holds the ids first .. first + count - 1.
bool window_holds(uint64_t base, uint64_t point_count, uint64_t first, uint32_t count) {
  // Without this test the unsigned subtraction below would wrap for an id under the window.
  if (first < base) return false;
  const uint64_t offset = first - base;
  // The first half keeps point_count - offset from wrapping. With base 100 and 50 records, first
  // 140 gives offset 40 and leaves 10 ids, so count 10 passes and 11 fails. An empty range passes
  // even at first 150, right at the end.
  return offset <= point_count && point_count - offset >= count;
}

// Runs the same id test as the listed calls, with a window that starts at 0 and holds `limit` ids.
// Since it sees the whole list, it catches an order break that falls between two blocks.
int32_t validate(const uint8_t* ids, int32_t ids_bytes, uint32_t count, uint64_t limit) noexcept {
  Span unused;
  if (!span32(ids, ids_bytes, unused)) return status_bad_argument;
  if (count > kIndexedCapacity || limit > kMaxPointCount) return status_bad_argument;
  // Needs both tests above: span32 has refused negative lengths, which could pass as huge in an
  // unsigned comparison, and the cap on count keeps the product within 32 bits (8 * 8388608 =
  // 67108864).
  if (ids_bytes < kIndexSize * count) return status_too_small;
  // An empty list succeeds only after its span and the limit were tested, so bad arguments still
  // fail with count 0.
  if (count == 0) return status_ok;
  if (!global_ids_ok(ids, count, 0, limit)) return status_bad_index;
  return status_ok;
}

struct GatherArgs {
  const uint8_t* points;
  uint64_t points_bytes;
  uint64_t point_count;
  int64_t base_id;
  const uint8_t* ids;
  int32_t ids_bytes;
  uint32_t count;
  uint32_t mode;
  int64_t first_id;
  uint8_t* out;
  int32_t out_bytes;
};

// The order of the tests is part of the contract, since it decides which status a call with
// several faults gets. It only reads, so a refused gather leaves out untouched.
int32_t check_gather(const GatherArgs& a) {
  Span spans[3];
  if (a.count > kIndexedCapacity || a.mode > mode_sequential) return status_bad_argument;
  if (!window_ok(a.points, a.points_bytes, a.point_count, a.base_id, spans[0])) return status_bad_argument;
  if (!span32(a.ids, a.ids_bytes, spans[1]) || !span32(a.out, a.out_bytes, spans[2])) return status_bad_argument;
  // Comes before the size tests, so buffers that are both short and overlapping report the
  // overlap.
  if (!spans_ok(spans, 3)) return status_overlap;
  if (a.mode == mode_sequential) {
    // window_ok has shown base_id to be non-negative, so first_id < base_id also refuses a
    // negative first_id before it is cast to unsigned.
    if (a.ids != nullptr || a.ids_bytes != 0 || a.first_id < a.base_id ||
        !window_holds(static_cast<uint64_t>(a.base_id), a.point_count, static_cast<uint64_t>(a.first_id), a.count))
      return status_bad_argument;
    if (a.out_bytes < kRawPointSize * a.count) return status_too_small;
    return status_ok;
  }
  if (a.first_id != 0) return status_bad_argument;
  if (a.ids_bytes < kIndexSize * a.count || a.out_bytes < kRawPointSize * a.count) return status_too_small;
  // Must follow the size test, because it reads count ids from the list.
  if (!global_ids_ok(a.ids, a.count, static_cast<uint64_t>(a.base_id), a.point_count)) return status_bad_index;
  return status_ok;
}

int32_t gather(const GatherArgs& a) noexcept {
  if (const int32_t rc = check_gather(a)) return rc;
  // With count 0, out and points may be null, and memcpy must not be given null pointers even for
  // zero bytes.
  if (a.count == 0) return status_ok;
  const auto base = static_cast<uint64_t>(a.base_id);
  if (a.mode == mode_sequential) {
    // Turns an id into a record number: base 1000 and first_id 1003 give record 3, at byte 87.
    const uint64_t first = static_cast<uint64_t>(a.first_id) - base;
    std::memcpy(a.out, a.points + kRawPointSize * first, static_cast<size_t>(kRawPointSize) * a.count);
    return status_ok;
  }
  // The subtraction of base cannot wrap, as check_gather has found every id inside the window.
  for (uint32_t i = 0; i < a.count; ++i)
    copy_record(a.out + kRawPointSize * i, a.points + kRawPointSize * (load_le64(a.ids + kIndexSize * i) - base));
  return status_ok;
}

struct BlockArgs {
  uint8_t* state;
  const uint8_t* points;
  uint64_t points_bytes;
  uint64_t point_count;
  int64_t base_id;
  const uint8_t* ids;
  int32_t ids_bytes;
  uint32_t count;
  uint32_t mode;
  uint8_t* samples;
  int32_t samples_bytes;
  uint8_t* lower;
  int32_t lower_bytes;
  uint8_t* upper;
  int32_t upper_bytes;
};

// Fills st as a by-product. The caller may use st only when the result is status_ok, because the
// earlier returns leave it unloaded.
int32_t check_block(const BlockArgs& a, SplitState& st) {
  Span spans[6];
  if (a.state == nullptr || a.count > kMaxBlockCount || a.mode > mode_sequential) return status_bad_argument;
  if (!state_span(a.state, spans[0])) return status_bad_argument;
  if (!window_ok(a.points, a.points_bytes, a.point_count, a.base_id, spans[1])) return status_bad_argument;
  if (!span32(a.ids, a.ids_bytes, spans[2]) || !span32(a.samples, a.samples_bytes, spans[3]) ||
      !span32(a.lower, a.lower_bytes, spans[4]) || !span32(a.upper, a.upper_bytes, spans[5]))
    return status_bad_argument;
  // The state record is one of the six spans, so no output can overwrite it during the walk.
  if (!spans_ok(spans, 6)) return status_overlap;
  // Also bounds count by the positions left in the run, so the sequential range below never goes
  // past total.
  if (const int32_t rc = load_run_state(a.state, a.count, st)) return rc;
  if (a.mode == mode_sequential) {
    // Only this block's ids (its run positions) must lie in the window.
    if (a.ids != nullptr || a.ids_bytes != 0 ||
        !window_holds(static_cast<uint64_t>(a.base_id), a.point_count, static_cast<uint64_t>(st.processed), a.count))
      return status_bad_argument;
  } else if (a.ids_bytes < kIndexSize * a.count) {
    return status_too_small;
  }
  // samples must have room for the whole run's samples in every block, while lower and upper each
  // need count entries, since all points of a block may fall on one side.
  if (!key_outputs_fit(a.samples_bytes, a.lower_bytes, a.upper_bytes, a.count, st)) return status_too_small;
  // Strict order is tested within this call only; the last id of the previous block is not kept in
  // the state.
  if (a.mode == mode_listed && !global_ids_ok(a.ids, a.count, static_cast<uint64_t>(a.base_id), a.point_count))
    return status_bad_index;
  return status_ok;
}

// Works on a local copy of the state and stores it once at the end, so a refused call can be
// retried with the same record.
int32_t block(const BlockArgs& a) noexcept {
  SplitState st;
  if (const int32_t rc = check_block(a, st)) return rc;
  if (a.count == 0) return status_ok;
  const KeyOut out{a.samples, a.lower, a.upper};
  const auto base = static_cast<uint64_t>(a.base_id);
  if (a.mode == mode_sequential) {
    // The run position doubles as the global id in sequential mode, so the block starts at id
    // st.processed.
    const auto first = static_cast<uint64_t>(st.processed);
    // The pointer is moved to the block's first record: base 4000 and processed 5000 start at
    // record 1000, byte 29000. The window need not reach back to the start of the run.
    walk(st, a.count, ContiguousRun{a.points + kRawPointSize * (first - base), first}, out);
  } else {
    walk(st, a.count, ListedRun{a.points, a.ids, base}, out);
  }
  // Reached only after the walk has finished; without it the next block would start again at the
  // same position.
  store_state(a.state, st);
  return status_ok;
}

}  // namespace
}  // namespace vorda::split

extern "C" {

VOP_API int32_t vopi2_validate(const uint8_t* ids, int32_t ids_bytes, uint32_t count, uint64_t limit) {
  return vorda::split::validate(ids, ids_bytes, count, limit);
}

VOP_API int32_t vopi2_gather(const uint8_t* points, uint64_t points_bytes, uint64_t point_count, int64_t base_id,
                             const uint8_t* ids, int32_t ids_bytes, uint32_t count, uint32_t mode, int64_t first_id,
                             uint8_t* out, int32_t out_bytes) {
  // C++ requires designated initializers in the order of the fields in GatherArgs, and a field
  // left out would silently become zero or null.
  return vorda::split::gather({.points = points,
                               .points_bytes = points_bytes,
                               .point_count = point_count,
                               .base_id = base_id,
                               .ids = ids,
                               .ids_bytes = ids_bytes,
                               .count = count,
                               .mode = mode,
                               .first_id = first_id,
                               .out = out,
                               .out_bytes = out_bytes});
}

VOP_API int32_t vopi2_block(uint8_t* state, const uint8_t* points, uint64_t points_bytes, uint64_t point_count,
                            int64_t base_id, const uint8_t* ids, int32_t ids_bytes, uint32_t count, uint32_t mode,
                            uint8_t* samples, int32_t samples_bytes, uint8_t* lower, int32_t lower_bytes,
                            uint8_t* upper, int32_t upper_bytes) {
  return vorda::split::block({.state = state,
                              .points = points,
                              .points_bytes = points_bytes,
                              .point_count = point_count,
                              .base_id = base_id,
                              .ids = ids,
                              .ids_bytes = ids_bytes,
                              .count = count,
                              .mode = mode,
                              .samples = samples,
                              .samples_bytes = samples_bytes,
                              .lower = lower,
                              .lower_bytes = lower_bytes,
                              .upper = upper,
                              .upper_bytes = upper_bytes});
}

}  // extern "C"
