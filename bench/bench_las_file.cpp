// The LAS file reader beside the physical limit of its input: a copy of the
// same point bytes (memcpy from memory, pread from the page cache), in one
// run, rounds interleaved, min and median of the rounds side by side.
//
// Files of 4,000,000 points as las_from_raw writes them (16-bit colours and
// intensity, 1 mm scale): format 2 (26 bytes, the tile-set tool's input),
// format 0 (20 bytes), format 7 (36 bytes, the 1.4 layout) and format 10
// (67 bytes, longer than an E57Record: read through a scratch piece).
// Decoding writes 40-byte E57Records, 65536 a call, into one reused buffer;
// one thread.
#include "vorda/las_file.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../readers/las_file/tests/las_writer.hpp"

namespace {

constexpr uint64_t kPoints = 4000000;
constexpr int32_t kChunk = 65536;
constexpr unsigned kFormats[] = {0, 2, 7, 10};

std::vector<uint8_t> make_file(unsigned format) {
  std::mt19937_64 rng(27);
  lasw::Spec s;
  s.format = format;
  s.minor = format >= 6 ? 4 : 2;
  s.fill = 0;
  std::vector<lasw::Point> pts(kPoints);
  for (lasw::Point& p : pts) {
    p.x = static_cast<double>(rng() % 100000000) * 0.001;
    p.y = static_cast<double>(rng() % 100000000) * 0.001;
    p.z = static_cast<double>(rng() % 10000000) * 0.001;
    p.intensity = static_cast<uint16_t>(rng() % 256 * 257);
    p.red = static_cast<uint16_t>(rng() % 256 * 257);
    p.green = static_cast<uint16_t>(rng() % 256 * 257);
    p.blue = static_cast<uint16_t>(rng() % 256 * 257);
    p.withheld = rng() % 64 == 0;
  }
  return lasw::write(s, pts);
}

struct File {
  std::vector<uint8_t> bytes;
  std::string path;
  uint64_t point_offset = 0, point_bytes = 0;
};

std::map<unsigned, File>& files() {
  static std::map<unsigned, File> made;
  return made;
}

const File& file(unsigned format) {
  File& f = files()[format];
  if (f.bytes.empty()) {
    f.bytes = make_file(format);
    lasw::Spec s;
    s.format = format;
    s.minor = format >= 6 ? 4 : 2;
    f.point_offset = lasw::point_offset(s);
    f.point_bytes = kPoints * lasw::record_bytes(s);
    const char* dir = std::getenv("TMPDIR");
    f.path = std::string(dir && *dir ? dir : "/tmp") + "/bench_las_" + std::to_string(format) + "_" +
             std::to_string(::getpid()) + ".las";
    std::FILE* out = std::fopen(f.path.c_str(), "wb");
    if (!out || std::fwrite(f.bytes.data(), 1, f.bytes.size(), out) != f.bytes.size() || std::fclose(out) != 0) {
      std::fprintf(stderr, "cannot write %s\n", f.path.c_str());
      std::exit(1);
    }
  }
  return f;
}

void finish(benchmark::State& state, const File& f) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.point_bytes));
}

void BM_memcpy(benchmark::State& state) {
  const File& f = file(static_cast<unsigned>(state.range(0)));
  const size_t step = f.point_bytes / kPoints * kChunk;
  std::vector<uint8_t> out(step);
  for (auto _ : state) {
    for (uint64_t at = 0; at < f.point_bytes; at += step) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(step, f.point_bytes - at));
      std::memcpy(out.data(), f.bytes.data() + f.point_offset + at, n);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  finish(state, f);
}

void BM_pread(benchmark::State& state) {
  const File& f = file(static_cast<unsigned>(state.range(0)));
  const size_t step = f.point_bytes / kPoints * kChunk;
  std::vector<uint8_t> out(step);
  const int fd = ::open(f.path.c_str(), O_RDONLY);
  for (auto _ : state) {
    for (uint64_t at = 0; at < f.point_bytes; at += step) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(step, f.point_bytes - at));
      if (::pread(fd, out.data(), n, static_cast<off_t>(f.point_offset + at)) != static_cast<ssize_t>(n))
        state.SkipWithError("short read");
      benchmark::DoNotOptimize(out.data());
    }
  }
  ::close(fd);
  finish(state, f);
}

// Reads the whole file each iteration; with several threads each reads its
// own slice of it through the one reader, as a tile-set builder does.
void read_through(benchmark::State& state, VlfReader* const* r, const File& f) {
  std::vector<uint8_t> records(static_cast<size_t>(kChunk) * VLF_RECORD_SIZE);
  const uint64_t threads = static_cast<uint64_t>(state.threads());
  const uint64_t begin = kPoints * static_cast<uint64_t>(state.thread_index()) / threads;
  const uint64_t end = kPoints * (static_cast<uint64_t>(state.thread_index()) + 1) / threads;
  for (auto _ : state) {
    for (uint64_t first = begin; first < end; first += kChunk) {
      const int32_t n = static_cast<int32_t>(std::min<uint64_t>(kChunk, end - first));
      if (vlf_read_range(*r, first, n, records.data(), static_cast<int64_t>(records.size()), nullptr, 0) !=
          VLF_STATUS_OK)
        state.SkipWithError("read failed");
      benchmark::DoNotOptimize(records.data());
    }
  }
  if (state.thread_index() == 0) finish(state, f);
}

void BM_read_memory(benchmark::State& state) {
  const File& f = file(static_cast<unsigned>(state.range(0)));
  VlfReader* r = nullptr;
  if (vlf_open_memory(f.bytes.data(), f.bytes.size(), "bench.las", 0, &r, nullptr, 0) != VLF_STATUS_OK) {
    state.SkipWithError("cannot open");
    return;
  }
  read_through(state, &r, f);
  vlf_close(r);
}

// One reader shared by the benchmark's threads (opened once, by the first).
void BM_read_file(benchmark::State& state) {
  const File& f = file(static_cast<unsigned>(state.range(0)));
  static VlfReader* shared = nullptr;
  if (state.thread_index() == 0 && vlf_open(f.path.c_str(), 0, &shared, nullptr, 0) != VLF_STATUS_OK) {
    state.SkipWithError("cannot open");
    return;
  }
  // The threads start their loops together, after the open, and end them
  // together, before the close.
  read_through(state, &shared, f);
  if (state.thread_index() == 0) {
    vlf_close(shared);
    shared = nullptr;
  }
}

void formats(benchmark::internal::Benchmark* b) {
  b->ArgName("format")->Unit(benchmark::kMillisecond)->MinTime(0.3);
  for (unsigned format : kFormats) b->Arg(format);
}
BENCHMARK(BM_memcpy)->Apply(formats);
BENCHMARK(BM_read_memory)->Apply(formats);
BENCHMARK(BM_pread)->Apply(formats);
BENCHMARK(BM_read_file)->Apply(formats);
// Format 2 from several threads at once: the wall time of reading the file.
BENCHMARK(BM_read_file)
    ->ArgName("format")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->UseRealTime()
    ->Threads(4)
    ->Threads(8);

// Keeps the console output and each round's points per second, so min and
// median and the ratios print at the end of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.counters.count("items_per_second"))
        rates_[run.run_name.function_name + "/" + run.run_name.args +
               (run.threads > 1 ? "/" + run.run_name.threads : "")]
            .push_back(run.counters.at("items_per_second"));
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() {
    std::printf("\nMpoints/s, min and median of the rounds (one thread):\n");
    std::printf("%-7s %-22s %-22s %-22s %-22s\n", "format", "memcpy", "read from memory", "pread (page cache)",
                "read from file");
    for (unsigned format : kFormats) {
      const std::string arg = "/format:" + std::to_string(format);
      std::printf("%-7u", format);
      for (const char* name : {"BM_memcpy", "BM_read_memory", "BM_pread", "BM_read_file"}) {
        std::vector<double>& v = rates_[name + arg];
        std::sort(v.begin(), v.end());
        if (v.empty())
          std::printf(" %-22s", "-");
        else
          std::printf(" %8.1f / %-11.1f", v.front() / 1e6, v[v.size() / 2] / 1e6);
      }
      std::printf("\n");
    }
    for (const char* threads : {"threads:4", "threads:8"}) {
      std::vector<double>& v = rates_[std::string("BM_read_file/format:2/") + threads];
      std::sort(v.begin(), v.end());
      if (!v.empty())
        std::printf("format 2, one reader, %s: %.1f / %.1f Mpoints/s (min / median)\n", threads, v.front() / 1e6,
                    v[v.size() / 2] / 1e6);
    }
  }

 private:
  std::map<std::string, std::vector<double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // Five rounds, interleaved, unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (int i = 1; i < argc; ++i) given |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  if (!given) {
    args.push_back(repetitions);
    args.push_back(interleave);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  for (const auto& [format, f] : files()) std::remove(f.path.c_str());
  benchmark::Shutdown();
  return 0;
}
