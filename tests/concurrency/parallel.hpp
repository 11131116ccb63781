// Runs a worker on many threads that start together, so that their calls
// really overlap in time (the point of running these tests under
// ThreadSanitizer), and fixed-seed inputs shared by the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace conc {

inline constexpr int kThreads = 8;

// Calls work(w) for w = 0 .. threads - 1, each on its own thread, released at
// once; returns after all have finished.
inline void on_threads(int threads, const std::function<void(int)>& work) {
  std::latch start(threads);
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (int w = 0; w < threads; ++w) {
    pool.emplace_back([&, w] {
      start.arrive_and_wait();
      work(w);
    });
  }
  for (std::thread& t : pool) t.join();
}

struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// n RawPoints (29 bytes each) with coordinates in [0, extent) on every axis
// and random trailing bytes.
inline std::vector<std::uint8_t> raw_points(std::size_t n, double extent, std::uint64_t seed) {
  std::vector<std::uint8_t> out(29 * n);
  Rng rng{seed};
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      const double v = rng.unit() * extent;
      std::memcpy(out.data() + 29 * i + 8 * k, &v, 8);
    }
    const std::uint64_t tail = rng.next();
    std::memcpy(out.data() + 29 * i + 24, &tail, 5);
  }
  return out;
}

}  // namespace conc
