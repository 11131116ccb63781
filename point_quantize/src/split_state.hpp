// The 64-byte SplitState record, its invariants and the sample schedule.
#pragma once

#include <cstdint>

namespace vorda::split {

inline constexpr uint64_t kNoSample = UINT64_MAX;   // next_sample when none is due
inline constexpr uint32_t kMaxSampleCount = 32767;  // keeps 29·S and r·(2t+1) small
inline constexpr uint32_t kMaxBlockCount = 16384;   // points per block call
// Largest run of the in-memory calls: 29·N (and 8·N) stay below 2^31, so
// every byte count fits the 32-bit lengths.
inline constexpr uint32_t kMemoryCapacity = 16777216;  // vop_memory
inline constexpr uint32_t kIndexedCapacity = 8388608;  // vopi_memory and the gathers

// Decoded SplitState. The split value is kept as its bit pattern so that a
// record written back is byte-identical to the one read, NaN payloads too.
struct SplitState {
  int64_t total = 0;
  int64_t processed = 0;
  uint64_t next_sample = kNoSample;
  int64_t lower_count = 0;
  int64_t upper_count = 0;
  uint32_t sample_count = 0;
  uint32_t samples_taken = 0;
  uint32_t axis = 0;
  uint32_t reserved = 0;
  uint64_t split_bits = 0;
};

SplitState load_state(const unsigned char* p);
void store_state(unsigned char* p, const SplitState& s);

// p(t) = floor(N·(2t+1) / (2S)) without overflow; needs t < s <= n.
uint64_t sample_position(uint64_t n, uint32_t s, uint32_t t);

// The first sample position not below the t samples already taken.
inline uint64_t next_sample_after(uint64_t n, uint32_t s, uint32_t taken) {
  if (taken == s) return kNoSample;
  if (n == s) return taken;  // every position is a sample: no division needed
  return sample_position(n, s, taken);
}

// A fresh record for a run of n points; the arguments must already be valid.
SplitState start_state(int64_t n, uint32_t s, uint32_t axis, uint64_t split_bits);

bool state_ok(const SplitState& s);

}  // namespace vorda::split
