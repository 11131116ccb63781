// Quantized encoder: voq_encode_scalar and voq_encode_sse2 on full calls of
// 32767 points, beside memcpy of the same input bytes, over a data set of a
// few million points (larger than the caches, as a host's runs are). Prints
// the points per second of each and the ratios at the end.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vorda/point_quantize.h"

namespace {

constexpr int32_t per_call = 32767;
constexpr int32_t calls = 96;  // 3,145,632 points, about 91 MB of input
constexpr size_t total = size_t{per_call} * calls;
const double box_min[3] = {100.0, 200.0, 10.0};
const double box_max[3] = {106.5, 206.5, 16.5};

const std::vector<uint8_t>& input() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(29 * total);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0.0, 6.5);
    for (size_t i = 0; i < total; ++i) {
      for (int k = 0; k < 3; ++k) {
        const uint64_t bits = std::bit_cast<uint64_t>(box_min[k] + u(rng));
        for (int j = 0; j < 8; ++j) b[29 * i + 8 * k + j] = static_cast<uint8_t>(bits >> (8 * j));
      }
      const uint64_t t = rng();
      std::memcpy(&b[29 * i + 24], &t, 5);
    }
    return b;
  }();
  return bytes;
}

using EncodeFn = decltype(&voq_encode_scalar);

void encode(benchmark::State& state, EncodeFn fn) {
  const int32_t stride = static_cast<int32_t>(state.range(0));
  const auto& in = input();
  std::vector<uint8_t> out(static_cast<size_t>(stride) * total);
  double max_error = 0.0;
  int32_t failed_index = 0, failed_axis = 0;
  int32_t call = 0;
  for (auto _ : state) {
    const int32_t status =
        fn(in.data() + size_t{29} * per_call * call, 29 * per_call, per_call, stride, box_min,
           box_max, out.data() + size_t(stride) * per_call * call, stride * per_call, &max_error,
           &failed_index, &failed_axis);
    if (status != 0) {
      state.SkipWithError("encoding failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    call = call + 1 == calls ? 0 : call + 1;
  }
  state.SetItemsProcessed(state.iterations() * per_call);
  state.SetBytesProcessed(state.iterations() * per_call * 29);
}

void BM_memcpy_input(benchmark::State& state) {
  const auto& in = input();
  std::vector<uint8_t> out(in.size());
  int32_t call = 0;
  for (auto _ : state) {
    std::memcpy(out.data() + size_t{29} * per_call * call, in.data() + size_t{29} * per_call * call,
                size_t{29} * per_call);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    call = call + 1 == calls ? 0 : call + 1;
  }
  state.SetItemsProcessed(state.iterations() * per_call);
  state.SetBytesProcessed(state.iterations() * per_call * 29);
}

void BM_encode_scalar(benchmark::State& state) { encode(state, voq_encode_scalar); }
void BM_encode_sse2(benchmark::State& state) { encode(state, voq_encode_sse2); }

BENCHMARK(BM_memcpy_input);
BENCHMARK(BM_encode_scalar)->Arg(11)->Arg(14);
BENCHMARK(BM_encode_sse2)->Arg(11)->Arg(14);

// Keeps the points per second (real time) of every run for the closing lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.real_accumulated_time > 0)
        rate_[r.benchmark_name()] =
            static_cast<double>(r.iterations) * per_call / r.real_accumulated_time;
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double copy = rate_["BM_memcpy_input"];
    for (const char* stride : {"11", "14"}) {
      const double s = rate_[std::string("BM_encode_scalar/") + stride];
      const double v = rate_[std::string("BM_encode_sse2/") + stride];
      if (s <= 0 || v <= 0) continue;
      std::printf("stride %s: scalar %.1f Mpoints/s, sse2 %.1f Mpoints/s, sse2/scalar %.2fx, "
                  "scalar/memcpy %.3f, sse2/memcpy %.3f (memcpy %.1f Mpoints/s)\n",
                  stride, s / 1e6, v / 1e6, v / s, s / copy, v / copy, copy / 1e6);
    }
  }

 private:
  std::map<std::string, double> rate_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  input();  // build the data set before any timing
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
