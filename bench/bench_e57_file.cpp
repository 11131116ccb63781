// The E57 file reader beside the physical limit of its input: reading the
// same file's pages with the CRC-32C check alone (every page copied out and
// checked, as the reader must), in one run.
//
// Two generated files of 4,000,000 points, coordinates only, in packets of
// about 64 KiB as scanner software writes them: double coordinates (24 bytes
// a point) and 32-bit ScaledInteger coordinates (12 bytes a point). Both are
// read from memory, so the disk and the page cache stay out of the ratio;
// decoding writes 40-byte E57Records, 4096 a call, into one reused buffer.
#include "vorda/e57_file.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../examples/e57_file/src/crc32c.hpp"
#include "../examples/e57_file/tests/e57_writer.hpp"

namespace {

constexpr uint64_t kPoints = 4000000;
constexpr int32_t kChunk = 4096;

std::vector<uint8_t> make_file(bool scaled) {
  std::mt19937_64 rng(57);
  e57w::ScanSpec s;
  s.records = kPoints;
  const char* names[] = {"cartesianX", "cartesianY", "cartesianZ"};
  for (const char* name : names) {
    e57w::FieldSpec f = scaled ? e57w::field(name, e57w::Type::scaled, -2000000000, 2000000000, 1e-4)
                               : e57w::field(name, e57w::Type::float64);
    for (uint64_t i = 0; i < kPoints; ++i) {
      if (scaled)
        f.ints.push_back(static_cast<int64_t>(rng() % 4000000001ull) - 2000000000);
      else
        f.reals.push_back(static_cast<double>(rng() % 100000000) * 1e-4);
    }
    s.fields.push_back(std::move(f));
  }
  // 21,840 bytes a field: 2,730 doubles or 5,460 32-bit integers, so the
  // three streams fill each packet of ~64 KiB in step.
  s.chunk = [](size_t, size_t) { return size_t{21840}; };
  return e57w::write_file({s});
}

const std::vector<uint8_t>& file(bool scaled) {
  static const std::vector<uint8_t> doubles = make_file(false), integers = make_file(true);
  return scaled ? integers : doubles;
}

void BM_crc_read(benchmark::State& state) {
  const std::vector<uint8_t>& f = file(state.range(0) != 0);
  std::vector<uint8_t> page(1020);
  for (auto _ : state) {
    for (size_t p = 0; p + 1024 <= f.size(); p += 1024) {
      std::memcpy(page.data(), f.data() + p, 1020);
      const uint32_t stored = static_cast<uint32_t>(f[p + 1020]) << 24 | static_cast<uint32_t>(f[p + 1021]) << 16 |
                              static_cast<uint32_t>(f[p + 1022]) << 8 | f[p + 1023];
      if (vef::crc32c(page.data(), 1020) != stored) state.SkipWithError("bad page");
      benchmark::DoNotOptimize(page.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size()));
}

void BM_decode(benchmark::State& state) {
  const std::vector<uint8_t>& f = file(state.range(0) != 0);
  std::vector<uint8_t> records(kChunk * VEF_RECORD_SIZE);
  for (auto _ : state) {
    VefReader* r = nullptr;
    uint64_t total = 0;
    int32_t n = 0;
    if (vef_open_memory(f.data(), f.size(), "bench.e57", &r, nullptr, 0) != VEF_STATUS_OK ||
        vef_begin_scan(r, 0) != VEF_STATUS_OK) {
      state.SkipWithError("cannot open");
      break;
    }
    while (vef_read(r, records.data(), static_cast<int64_t>(records.size()), kChunk, &n) == VEF_STATUS_OK && n > 0) {
      benchmark::DoNotOptimize(records.data());
      total += static_cast<uint64_t>(n);
    }
    vef_close(r);
    if (total != kPoints) state.SkipWithError("short read");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size()));
}

BENCHMARK(BM_crc_read)->ArgName("scaled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode)->ArgName("scaled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Keeps the console output and remembers each benchmark's time, so the
// ratios can be printed at the end of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    for (const char* arg : {"0", "1"}) {
      const auto decode = seconds_.find(std::string("BM_decode/scaled:") + arg);
      const auto read = seconds_.find(std::string("BM_crc_read/scaled:") + arg);
      if (decode != seconds_.end() && read != seconds_.end() && decode->second > 0)
        std::printf("decode speed / CRC-checked page read of the same file (%s): %.2fx (target >= 0.5x)\n",
                    arg[0] == '1' ? "32-bit scaled integers" : "double coordinates", read->second / decode->second);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
