// Pack and unpack, scalar and SSE2, beside a memcpy of the same 8 * count
// bytes, on an L2-resident array (16,384 indices, 128 KiB) and a
// memory-resident one (8,388,608 indices, 64 MiB).
//
// Packing rewrites its input, so every iteration first restores the buffer
// from a pristine copy outside the timed region (manual timing); the other
// cases do the same so all of them start from the same cache state.
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving
// for figures worth comparing: the memory-resident size is DRAM-bound and its
// run-to-run spread (5-15 %) exceeds the scalar/SSE2 difference there; the
// ratios then use the medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel.hpp"
#include "vorda/index32.h"

namespace {

constexpr int64_t kSizes[] = {16384, 8388608};
#ifndef BENCH_OFFSET
#define BENCH_OFFSET 0
#endif
constexpr size_t kOffset = BENCH_OFFSET;

// The three arrays live in one page-aligned arena: the pristine copy, the
// buffer under test (kOffset bytes into its region) and memcpy's destination
// half a page further on. The placement is chosen for the baseline's sake: on
// some processors the string-move copy that memcpy uses for these sizes runs
// over ten times slower when the destination sits just above the source
// modulo 4 KiB, and the baseline must be the fast copy, not that accident.
struct Arrays {
  static constexpr size_t kPage = 4096;
  size_t bytes, region;
  uint8_t* arena;
  uint8_t *pristine, *buf, *dst;
  explicit Arrays(int64_t count)
      : bytes(static_cast<size_t>(8 * count)),
        region((bytes + 2 * kPage) / kPage * kPage),
        arena(static_cast<uint8_t*>(std::aligned_alloc(kPage, 3 * region))),
        pristine(arena),
        buf(arena + region + kOffset),
        dst(arena + 2 * region + kPage / 2) {
    std::mt19937_64 rng(5);
    for (int64_t i = 0; i < count; ++i) {
      const uint64_t v = rng() >> 32;  // every index fits 32 bits
      std::memcpy(pristine + 8 * i, &v, 8);
    }
    std::memset(buf, 0, bytes);
    std::memset(dst, 0, bytes);
  }
  ~Arrays() { std::free(arena); }
  Arrays(const Arrays&) = delete;
  Arrays& operator=(const Arrays&) = delete;
  uint8_t* data() { return buf; }
  void restore() { std::memcpy(buf, pristine, bytes); }
};

template <class Op>
void timed(benchmark::State& state, Op op) {
  const int64_t count = state.range(0);
  Arrays a(count);
  for (auto _ : state) {
    a.restore();
    benchmark::ClobberMemory();
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t s = op(a, count);
    benchmark::DoNotOptimize(s);
    benchmark::ClobberMemory();
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (s != 0) {
      state.SkipWithError("conversion refused");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * 8 * count);
}

void BM_memcpy(benchmark::State& state) {
  timed(state, [](Arrays& a, int64_t count) {
    std::memcpy(a.dst, a.data(), static_cast<size_t>(8 * count));
    return int32_t{0};
  });
}

template <int32_t (*F)(void*, int64_t, uint64_t)>
void BM_convert(benchmark::State& state) {
  timed(state, [](Arrays& a, int64_t count) { return F(a.data(), 8 * count, static_cast<uint64_t>(count)); });
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : kSizes) b->Arg(n);
  b->UseManualTime();
}

BENCHMARK(BM_memcpy)->Name("memcpy")->Apply(sizes);
BENCHMARK(BM_convert<id32_pack_scalar>)->Name("pack_scalar")->Apply(sizes);
BENCHMARK(BM_convert<id32_pack_sse2>)->Name("pack_sse2")->Apply(sizes);
BENCHMARK(BM_convert<id32_unpack_scalar>)->Name("unpack_scalar")->Apply(sizes);
BENCHMARK(BM_convert<id32_unpack_sse2>)->Name("unpack_sse2")->Apply(sizes);

// Prints the usual table and keeps each run's time per iteration for the
// ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median, last;
  double seconds(const std::string& name) const {
    if (auto it = median.find(name); it != median.end()) return it->second;
    if (auto it = last.find(name); it != last.end()) return it->second;
    return 0.0;
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    // With --benchmark_repetitions the median of the repetitions is kept,
    // which the memory-bound size needs to rise above the noise.
    for (const Run& r : runs) {
      if (r.error_occurred || r.iterations <= 0) continue;
      const std::string name = r.run_name.str();
      const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        median[name] = t;
      else if (r.run_type == Run::RT_Iteration)
        last[name] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The library's own choice, made by the same code it runs.
  std::printf("# kernel: %s\n", vorda::index32::kernel_name(vorda::index32::chosen_kernel()));
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Targets: SSE2 within 1.3x of memcpy on the L2-resident size, and never
  // slower than the scalar twin.
  auto t = [&](const std::string& name, int64_t n) {
    return reporter.seconds(name + "/" + std::to_string(n) + "/manual_time");
  };
  std::printf("\nratios (time / time):\n");
  for (int64_t n : kSizes) {
    const double mc = t("memcpy", n);
    for (const char* dir : {"pack", "unpack"}) {
      const double sc = t(std::string(dir) + "_scalar", n), ss = t(std::string(dir) + "_sse2", n);
      if (mc <= 0 || sc <= 0 || ss <= 0) continue;
      std::printf("  %-6s n=%-8lld sse2/memcpy %.2f  scalar/memcpy %.2f  sse2/scalar %.2f\n", dir,
                  static_cast<long long>(n), ss / mc, sc / mc, ss / sc);
    }
  }
  benchmark::Shutdown();
  return 0;
}
