// The checks that the three block calls (vop_block, vopi_block, vopi2_block)
// share word for word. What differs between them (the points they read, the
// order of their first checks, what a sequential run must cover, the size of
// their outputs) stays in each call's own check_block.
#pragma once

#include <cstdint>

#include "raw_point.hpp"
#include "split_state.hpp"
#include "status.hpp"

namespace vorda::split {

// After the spans: the record must keep its invariants (status 4), and the
// run must have `count` positions left (status 1).
inline int32_t load_run_state(const unsigned char* state, uint32_t count, SplitState& st) {
  st = load_state(state);
  if (!state_ok(st)) return status_bad_state;
  if (st.total - st.processed < static_cast<int64_t>(count)) return status_bad_argument;
  return status_ok;
}

// The indexed blocks' outputs: the samples as records, the halves as keys.
inline bool key_outputs_fit(int32_t samples_bytes, int32_t lower_bytes, int32_t upper_bytes, uint32_t count,
                            const SplitState& st) {
  return samples_bytes >= kRawPointSize * st.sample_count && lower_bytes >= kIndexSize * count &&
         upper_bytes >= kIndexSize * count;
}

}  // namespace vorda::split
