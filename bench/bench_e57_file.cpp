// The E57 file reader beside the physical limit of its input: reading the
// same file's pages with the CRC-32C check alone (every page copied out and
// checked, as the reader must), in one run.
//
// Generated files of 4,000,000 points in packets of some 64 KiB, as scanner
// software writes them: double coordinates (24 bytes a point), 32-bit
// ScaledInteger coordinates (12 bytes a point), and the latter with an
// invalid state, a 12-bit intensity and 8-bit colours (15.25 bytes a
// point). They are read from memory, so the disk and the page cache stay
// out of the ratio; decoding writes 40-byte E57Records, 4096 a call, into
// one reused buffer. The ratios are printed for the min and the median of
// seven repetitions, with the kernel that decoded the integer layouts (the
// best the processor has; VORDA_KERNEL=scalar in the environment runs the
// column path instead, for a comparison).
#include "vorda/e57_file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../readers/e57_file/src/crc32c.hpp"
#include "../readers/e57_file/src/unpack.hpp"
#include "../readers/e57_file/tests/e57_writer.hpp"

namespace {

constexpr uint64_t kPoints = 4000000;
constexpr int32_t kChunk = 4096;

enum Layout { kDoubles, kScaled, kScanner };

std::vector<uint8_t> make_file(Layout layout) {
  std::mt19937_64 rng(57);
  e57w::ScanSpec s;
  s.records = kPoints;
  const char* names[] = {"cartesianX", "cartesianY", "cartesianZ"};
  for (const char* name : names) {
    e57w::FieldSpec f = layout != kDoubles ? e57w::field(name, e57w::Type::scaled, -2000000000, 2000000000, 1e-4)
                                           : e57w::field(name, e57w::Type::float64);
    for (uint64_t i = 0; i < kPoints; ++i) {
      if (layout != kDoubles)
        f.ints.push_back(static_cast<int64_t>(rng() % 4000000001ull) - 2000000000);
      else
        f.reals.push_back(static_cast<double>(rng() % 100000000) * 1e-4);
    }
    s.fields.push_back(std::move(f));
  }
  if (layout == kScanner) {
    // What a terrestrial scanner adds: an invalid state, a 12-bit intensity
    // and 8-bit colours.
    const std::pair<const char*, int64_t> more[] = {
        {"cartesianInvalidState", 2}, {"intensity", 4095}, {"colorRed", 255}, {"colorGreen", 255}, {"colorBlue", 255}};
    for (const auto& [name, top] : more) {
      e57w::FieldSpec f = e57w::field(name, e57w::Type::integer, 0, top);
      for (uint64_t i = 0; i < kPoints; ++i)
        f.ints.push_back(static_cast<int64_t>(rng() % static_cast<uint64_t>(top + 1)));
      if (top == 2)
        for (auto& v : f.ints) v = v == 2 ? 2 : 0;
      s.fields.push_back(std::move(f));
    }
  }
  // About 60 KiB of every field's values a packet, so the streams fill each
  // packet in step, as scanner software writes them: 2,560 records.
  s.chunk = [layout](size_t field, size_t) {
    const unsigned bits[] = {
        layout == kDoubles ? 64u : 32u, layout == kDoubles ? 64u : 32u, layout == kDoubles ? 64u : 32u, 2, 12, 8, 8, 8};
    return size_t{2560} * bits[field] / 8;
  };
  return e57w::write_file({s});
}

const std::vector<uint8_t>& file(int layout) {
  static const std::vector<uint8_t> files[] = {make_file(kDoubles), make_file(kScaled), make_file(kScanner)};
  return files[layout];
}

void BM_crc_read(benchmark::State& state) {
  const std::vector<uint8_t>& f = file(static_cast<int>(state.range(0)));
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
  const std::vector<uint8_t>& f = file(static_cast<int>(state.range(0)));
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

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// layout 0: double coordinates; 1: 32-bit scaled coordinates; 2: 32-bit
// scaled coordinates with an invalid state, intensity and colours. Seven
// repetitions each, reported as their min and median.
BENCHMARK(BM_crc_read)
    ->ArgName("layout")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_decode)
    ->ArgName("layout")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly(true);

// Keeps the console output and remembers each benchmark's time, so the
// ratios can be printed at the end of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred) {
        // One run (--benchmark_repetitions=1) stands for both.
        std::string name = run.run_name.str();
        name = name.substr(0, name.find("/repeats:"));
        if (run.run_type == Run::RT_Iteration) {
          seconds_[name + "/min"] = seconds_[name + "/median"] = run.GetAdjustedRealTime();
        } else if (run.aggregate_name == "min" || run.aggregate_name == "median") {
          seconds_[name + "/" + run.aggregate_name] = run.GetAdjustedRealTime();
        }
      }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    const char* names[] = {"double coordinates", "32-bit scaled integers", "scaled, with state, intensity, colour"};
    std::printf("# kernel: %s (the integer layouts' one pass and narrow fields)\n", vef::kernel_name());
    for (int layout = 0; layout < 3; ++layout) {
      double ratio[2] = {0, 0};
      bool found = true;
      for (int k = 0; k < 2; ++k) {
        const std::string stat = k == 0 ? "/min" : "/median";
        const auto decode = seconds_.find("BM_decode/layout:" + std::to_string(layout) + stat);
        const auto read = seconds_.find("BM_crc_read/layout:" + std::to_string(layout) + stat);
        found = found && decode != seconds_.end() && read != seconds_.end() && decode->second > 0;
        if (found) ratio[k] = read->second / decode->second;
      }
      if (found)
        std::printf(
            "decode speed / CRC-checked page read of the same file (%s): min %.2fx, median %.2fx (target >= "
            "0.5x)\n",
            names[layout], ratio[0], ratio[1]);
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
