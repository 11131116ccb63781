// The stages of the example host. Each takes the run it works on and prints
// what it did; main() chains them.
#pragma once

#include <cstdint>
#include <vector>

namespace demo {

// Points of a run as 29-byte RawPoint records, back to back.
struct Run {
  std::vector<uint8_t> points;
  uint64_t count = 0;
};

Run synthetic_run(uint64_t count, uint64_t seed);

// Streams the run through vop_init and vop_block in blocks; returns false
// (after printing why) when a call fails.
bool split_stage(const Run& run);

}  // namespace demo
