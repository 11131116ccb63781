// voep_pack beside memcpy of the same 40-byte input records, in one run.
//
// Streaming: 2^21 records (80 MiB, far beyond the caches) packed in calls of
// 4096 into one reused output, as a host reading an E57 file would. Hot: one
// 4096-record block packed again and again, so the records sit in L2 and the
// loop itself is measured. The mix is realistic: about 3 % skipped points,
// about 3 % invalid colours, mask 15, nothing rejected.
#include "kernel.hpp"
#include "vorda/e57_pack.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kRecordBytes = 40;
constexpr std::size_t kRawBytes = 29;
constexpr std::uint32_t kBlock = 4096;
constexpr std::size_t kStreamRecords = std::size_t{1} << 21;

// Every buffer starts on a 64-byte boundary: memcpy's speed on this class
// of machine depends strongly on the relative alignment of source and
// destination, and the baseline should be its best case.
struct Buffer {
  explicit Buffer(std::size_t n) : bytes(n + 64) {}
  std::uint8_t* data() { return bytes.data() + (64 - reinterpret_cast<std::uintptr_t>(bytes.data()) % 64) % 64; }
  const std::uint8_t* data() const { return const_cast<Buffer*>(this)->data(); }
  std::size_t size() const { return bytes.size() - 64; }
  std::vector<std::uint8_t> bytes;
};

Buffer make_records(std::size_t n) {
  Buffer buf(n * kRecordBytes);
  std::mt19937_64 rng(57);
  std::uniform_real_distribution<double> coord(-500.0, 500.0);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> percent(0, 99);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* r = buf.data() + i * kRecordBytes;
    const double d[4] = {coord(rng), coord(rng), coord(rng) * 0.1, static_cast<double>(byte(rng))};
    std::memcpy(r, d, sizeof d);
    r[32] = static_cast<std::uint8_t>(byte(rng));
    r[33] = static_cast<std::uint8_t>(byte(rng));
    r[34] = static_cast<std::uint8_t>(byte(rng));
    r[35] = percent(rng) < 3;  // colour_invalid
    r[36] = 0;                 // intensity_invalid
    r[37] = percent(rng) < 3;  // point_invalid
    if (r[37]) {
      const double nan = std::numeric_limits<double>::quiet_NaN();
      std::memcpy(r, &nan, sizeof nan);  // skipped points often carry no coordinates
    }
    r[38] = r[39] = 0;
  }
  return buf;
}

const Buffer& stream_records() {
  static const Buffer records = make_records(kStreamRecords);
  return records;
}

void set_counters(benchmark::State& state, std::size_t records_per_iteration) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records_per_iteration));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * records_per_iteration * kRecordBytes));
}

void BM_pack_stream(benchmark::State& state) {
  const auto& records = stream_records();
  Buffer points(kBlock * kRawBytes);
  E57PackStats stats;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kStreamRecords; i += kBlock) {
      voep_pack(records.data() + i * kRecordBytes, kBlock, points.data(), static_cast<std::int32_t>(points.size()),
                VOEP_ACCEPT_ALL, kBlock, &stats);
      benchmark::DoNotOptimize(stats);
      if (stats.consumed != static_cast<std::int32_t>(kBlock)) state.SkipWithError("record rejected");
    }
    benchmark::ClobberMemory();
  }
  set_counters(state, kStreamRecords);
}

void BM_memcpy_stream(benchmark::State& state) {
  const auto& records = stream_records();
  Buffer dst(kBlock * kRecordBytes);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kStreamRecords; i += kBlock) {
      std::memcpy(dst.data(), records.data() + i * kRecordBytes, kBlock * kRecordBytes);
      benchmark::DoNotOptimize(dst.data());
    }
    benchmark::ClobberMemory();
  }
  set_counters(state, kStreamRecords);
}

void BM_pack_hot(benchmark::State& state) {
  const auto records = make_records(kBlock);
  Buffer points(kBlock * kRawBytes);
  E57PackStats stats;
  for (auto _ : state) {
    voep_pack(records.data(), kBlock, points.data(), static_cast<std::int32_t>(points.size()), VOEP_ACCEPT_ALL, kBlock,
              &stats);
    benchmark::DoNotOptimize(stats);
    benchmark::ClobberMemory();
  }
  set_counters(state, kBlock);
}

void BM_memcpy_hot(benchmark::State& state) {
  const auto records = make_records(kBlock);
  Buffer dst(records.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), records.data(), records.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  set_counters(state, kBlock);
}

BENCHMARK(BM_memcpy_stream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pack_stream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpy_hot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pack_hot)->Unit(benchmark::kMicrosecond);

// Keeps the console output and remembers each benchmark's time per
// iteration, so the ratios can be printed at the end of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    for (const char* kind : {"stream", "hot"}) {
      const auto pack = seconds_.find(std::string("BM_pack_") + kind);
      const auto copy = seconds_.find(std::string("BM_memcpy_") + kind);
      if (pack != seconds_.end() && copy != seconds_.end() && copy->second > 0) {
        std::printf("voep_pack / memcpy of the 40-byte records (%s): %.2fx (target <= %dx)\n", kind,
                    pack->second / copy->second, std::string(kind) == "hot" ? 4 : 2);
      }
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The library's own choice, made by the same code it runs.
  std::printf("# kernel: %s\n", vorda::e57::kernel_name(vorda::e57::chosen_kernel()));
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
