// Quantized encoder: voq_encode_scalar and voq_encode_sse2 on full calls of
// 32767 points, beside memcpy of the same input bytes and beside a division
// bound, over a data set of a few million points (larger than the caches, as
// a host's runs are). Prints the points per second of each and the ratios at
// the end.
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel.hpp"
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
        fn(in.data() + size_t{29} * per_call * call, 29 * per_call, per_call, stride, box_min, box_max,
           out.data() + size_t(stride) * per_call * call, stride * per_call, &max_error, &failed_index, &failed_axis);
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

// The division bound: the same pair loads, three _mm_div_pd per pair (x, y,
// z), and a 14-byte record per point from two 8-byte stores, with nothing
// else. An encoder that divides cannot beat it; the ratio says how far the
// encoder is from the cost of the division alone.
void division_bound(const uint8_t* points, int32_t count, uint8_t* out) {
  const __m128d step = _mm_set1_pd(0.0001);
  const __m128d lo[3] = {_mm_set1_pd(box_min[0]), _mm_set1_pd(box_min[1]), _mm_set1_pd(box_min[2])};
  for (int32_t i = 0; i + 1 < count; i += 2) {
    const uint8_t* p0 = points + 29 * i;
    uint8_t* o0 = out + 14 * i;
    __m128d xy0, xy1, z0, yz1;
    std::memcpy(&xy0, p0, 16);
    std::memcpy(&xy1, p0 + 29, 16);
    std::memcpy(&z0, p0 + 16, 16);
    std::memcpy(&yz1, p0 + 37, 16);
    const __m128d qx = _mm_div_pd(_mm_sub_pd(_mm_unpacklo_pd(xy0, xy1), lo[0]), step);
    const __m128d qy = _mm_div_pd(_mm_sub_pd(_mm_unpackhi_pd(xy0, xy1), lo[1]), step);
    const __m128d qz = _mm_div_pd(_mm_sub_pd(_mm_shuffle_pd(z0, yz1, 2), lo[2]), step);
    const __m128d a = _mm_xor_pd(qx, qy), b = _mm_xor_pd(qy, qz);
    uint64_t w[4];
    _mm_storeu_pd(reinterpret_cast<double*>(w), a);
    _mm_storeu_pd(reinterpret_cast<double*>(w + 2), b);
    std::memcpy(o0, &w[0], 8);
    std::memcpy(o0 + 6, &w[2], 8);
    std::memcpy(o0 + 14, &w[1], 8);
    std::memcpy(o0 + 20, &w[3], 8);
  }
}

void BM_division_bound(benchmark::State& state) {
  const auto& in = input();
  std::vector<uint8_t> out(size_t{14} * total);
  int32_t call = 0;
  for (auto _ : state) {
    division_bound(in.data() + size_t{29} * per_call * call, per_call, out.data() + size_t{14} * per_call * call);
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
BENCHMARK(BM_division_bound);
BENCHMARK(BM_encode_scalar)->Arg(11)->Arg(14);
BENCHMARK(BM_encode_sse2)->Arg(11)->Arg(14);

// Keeps the points per second (real time) of every run for the closing lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.real_accumulated_time > 0)
        rate_[r.benchmark_name()] = static_cast<double>(r.iterations) * per_call / r.real_accumulated_time;
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double copy = rate_["BM_memcpy_input"];
    for (const char* stride : {"11", "14"}) {
      const double s = rate_[std::string("BM_encode_scalar/") + stride];
      const double v = rate_[std::string("BM_encode_sse2/") + stride];
      if (s <= 0 || v <= 0) continue;
      std::printf(
          "stride %s: scalar %.1f Mpoints/s, sse2 %.1f Mpoints/s, sse2/scalar %.2fx, "
          "scalar/memcpy %.3f, sse2/memcpy %.3f (memcpy %.1f Mpoints/s)\n",
          stride, s / 1e6, v / 1e6, v / s, s / copy, v / copy, copy / 1e6);
    }
    // The bound's time over the encoder's: 1 would be an encoder as fast as
    // the divisions alone.
    const double bound = rate_["BM_division_bound"];
    const double v14 = rate_["BM_encode_sse2/14"];
    if (bound > 0 && v14 > 0)
      std::printf("ratio sse2 stride 14 / division bound %.2f of the bound (target >= 0.50: %s)\n", v14 / bound,
                  v14 / bound >= 0.5 ? "met" : "MISSED");
  }

 private:
  std::map<std::string, double> rate_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The library's own choice, made by the same code it runs.
  std::printf("# kernel: %s\n", vorda::point_quantize::kernel_name(vorda::point_quantize::chosen_kernel()));
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  input();  // build the data set before any timing
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
