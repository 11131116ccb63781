// vop_memory: the whole run in one call, both halves in one array.
#include <bit>

#include "raw_point.hpp"
#include "spans.hpp"
#include "split_state.hpp"
#include "split_walk.hpp"
#include "status.hpp"
#include "vorda/point_quantize.h"

namespace vorda::split {
namespace {

// Splits a contiguous run of raw points in one call, writing samples, both halves and the final
// state to the caller's buffers. The export packs its arguments, check_memory tests them all, and
// memory() then builds a fresh state, splits from it and stores the result. Nothing is written
// unless every check passes, and no state is carried in from an earlier call.
struct MemoryArgs {
  const uint8_t* points;
  int32_t points_bytes;
  uint32_t n;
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
  Span spans[4];
  if (a.state == nullptr) return status_bad_argument;
  // Refusing n < s keeps the unsigned n - s in the halves size from wrapping.
  if (a.n > kMemoryCapacity || a.s > kMaxSampleCount || a.n < a.s || a.axis > 2) return status_bad_argument;
  if (!span32(a.points, a.points_bytes, spans[0]) || !span32(a.samples, a.samples_bytes, spans[1]) ||
      !span32(a.halves, a.halves_bytes, spans[2]))
    return status_bad_argument;
  if (!state_span(a.state, spans[3])) return status_bad_argument;
  // Overlap is reported ahead of a short buffer. For n = 10 and s = 3 the sizes needed are 290, 87
  // and 203 bytes, as halves hold whole records here.
  if (!spans_ok(spans, 4)) return status_overlap;
  // The state is output only: neither read nor tested.
  if (a.points_bytes < kRawPointSize * a.n || a.samples_bytes < kRawPointSize * a.s ||
      a.halves_bytes < kRawPointSize * (a.n - a.s))
    return status_too_small;
  return status_ok;
}

int32_t memory(const MemoryArgs& a) noexcept {
  if (const int32_t rc = check_memory(a)) return rc;
  const SplitState fresh = start_state(a.n, a.s, a.axis, std::bit_cast<uint64_t>(a.split_value));
  // RecordOut selects records for the halves, matching the size tested above.
  const SplitState done = split_in_memory<RecordOut>(fresh, a.n, ContiguousRun{a.points, 0}, a.samples, a.halves);
  // Also runs for n = 0, so success always leaves a written state.
  store_state(a.state, done);
  return status_ok;
}

}  // namespace
}  // namespace vorda::split

extern "C" VOP_API int32_t vop_memory(const uint8_t* points, int32_t points_bytes, uint32_t point_count,
                                      uint32_t sample_count, uint32_t axis, double split_value, uint8_t* samples,
                                      int32_t samples_bytes, uint8_t* halves, int32_t halves_bytes, uint8_t* state) {
  return vorda::split::memory({.points = points,
                               .points_bytes = points_bytes,
                               .n = point_count,
                               .s = sample_count,
                               .axis = axis,
                               .split_value = split_value,
                               .samples = samples,
                               .samples_bytes = samples_bytes,
                               .halves = halves,
                               .halves_bytes = halves_bytes,
                               .state = state});
}
