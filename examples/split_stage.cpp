// Stage: the streaming split, block by block, as a host walks a scan.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "stages.hpp"
#include "vorda/point_quantize.h"

namespace demo {

// The same count and seed repeat the same points with a given standard library. The box of the run
// is left at zero.
Run synthetic_run(uint64_t count, uint64_t seed) {
  // A gently sloping strip of terrain, 100 m wide, with colour and intensity.
  Run run;
  run.count = count;
  run.points.resize(count * VOP_RAW_POINT_SIZE);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> across(0.0, 100.0), noise(-0.05, 0.05);
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t* r = run.points.data() + i * VOP_RAW_POINT_SIZE;
    // The declarations run in order, so x is drawn before the noise and can be used for z. y grows
    // by 1 mm a point, 1000 points to the metre, and z climbs 2 m over the width of the strip.
    const double x = across(rng), y = 0.001 * static_cast<double>(i), z = 0.02 * x + noise(rng);
    std::memcpy(r, &x, 8);
    std::memcpy(r + 8, &y, 8);
    std::memcpy(r + 16, &z, 8);
    const uint64_t bits = rng();
    // Takes four bytes of a single random draw. With three doubles before them and the extra byte
    // after, the point is 29 bytes long.
    std::memcpy(r + 24, &bits, 4);  // red, green, blue, intensity
    r[28] = 0;                      // extra
  }
  return run;
}

bool split_stage(const Run& run) {
  const uint32_t block = VOP_MAX_BLOCK_COUNT;
  // A run shorter than 4096 points asks for no more samples than it has points.
  const uint32_t sample_count = run.count < 4096 ? static_cast<uint32_t>(run.count) : 4096;
  const uint32_t axis = 0;
  const double split_value = 50.0;  // the middle of the strip

  // The state and the samples last for the whole run and are passed to every block.
  std::vector<uint8_t> state(VOP_STATE_SIZE), samples(sample_count * VOP_RAW_POINT_SIZE);
  // Each half has room for a full block, because all its points may fall on one side. The buffers
  // are reused, so a block's halves are gone once the next one is split.
  std::vector<uint8_t> lower(block * VOP_RAW_POINT_SIZE), upper(block * VOP_RAW_POINT_SIZE);
  // Must come before the first vop_block(), which continues from the state prepared here.
  int32_t rc = vop_init(state.data(), static_cast<int64_t>(run.count), sample_count, axis, split_value);
  if (rc != VOP_STATUS_OK) {
    std::printf("split: vop_init failed with status %d\n", rc);
    return false;
  }

  // Started after the buffers and the state are ready, so only the block loop is timed.
  const auto start = std::chrono::steady_clock::now();
  uint64_t blocks = 0;
  for (uint64_t at = 0; at < run.count; at += block, ++blocks) {
    // The last block is whatever remains and may be shorter.
    const uint32_t n = run.count - at < block ? static_cast<uint32_t>(run.count - at) : block;
    rc = vop_block(state.data(), run.points.data() + at * VOP_RAW_POINT_SIZE,
                   static_cast<int32_t>(n * VOP_RAW_POINT_SIZE), n, samples.data(),
                   static_cast<int32_t>(samples.size()), lower.data(), static_cast<int32_t>(lower.size()),
                   upper.data(), static_cast<int32_t>(upper.size()));
    if (rc != VOP_STATUS_OK) {
      std::printf("split: vop_block failed with status %d at point %llu\n", rc,
                  static_cast<unsigned long long>(at));
      return false;
    }
    // A real host would hand this block's halves on here.
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The host reads the counts from the state record (little-endian).
  auto field64 = [&](size_t offset) {
    int64_t v;
    // Copied out because the state is a byte buffer, which may not be read through a pointer to a
    // wider integer. The bytes are used as they lie, so this needs a little-endian machine.
    std::memcpy(&v, state.data() + offset, 8);
    return static_cast<long long>(v);
  };
  uint32_t taken;
  // This count is 32 bits wide, so it is read apart from the 64-bit fields.
  std::memcpy(&taken, state.data() + 44, 4);
  std::printf("split: %llu points in %llu blocks, axis %u at %.1f\n", static_cast<unsigned long long>(run.count),
              static_cast<unsigned long long>(blocks), axis, split_value);
  std::printf("split: samples %u, lower half %lld, upper half %lld\n", taken, field64(24), field64(32));
  std::printf("split: %.1f ms, %.1f Mpoints/s, %.2f GB/s of input\n", seconds * 1e3,
              static_cast<double>(run.count) / seconds / 1e6,
              static_cast<double>(run.points.size()) / seconds / 1e9);
  return true;
}

}  // namespace demo
