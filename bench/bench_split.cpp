// The split families beside memcpy of the same input bytes, in one run.
//
// The baselines run first; a reporter keeps each benchmark's time per
// iteration and the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel.hpp"
#include "vorda/point_quantize.h"

namespace {

constexpr size_t kRec = 29;
constexpr uint32_t kBlock = 16384;
constexpr uint32_t kRun = 16777216;
// One sample point per 4096, the density of a level-of-detail pyramid's
// coarse level; the same for a single block and for the whole run.
constexpr uint32_t samples_for(uint32_t n) { return n / 4096 > 0 ? n / 4096 : 1; }

// Scan-like points: the coordinate on axis 0 is uniform in [0, 1000), so a
// split at 500 divides the run roughly in half with no predictable pattern,
// and one point in 64 lies exactly on the split value. The coordinate on
// axis 2 is uniform too and independent of it, for the earlier split that
// makes the listed run.
const std::vector<uint8_t>& run_points() {
  static const std::vector<uint8_t> pts = [] {
    std::vector<uint8_t> v(size_t{kRun} * kRec);
    std::mt19937_64 rng(1);
    for (size_t i = 0; i < kRun; ++i) {
      uint8_t* r = v.data() + i * kRec;
      const uint64_t bits = rng();
      double x = (bits & 63) == 0 ? 500.0 : static_cast<double>(bits >> 11) * (1000.0 / 9007199254740992.0);
      double y = static_cast<double>(i);
      double z = static_cast<double>(rng() >> 11) * (1000.0 / 9007199254740992.0);
      std::memcpy(r, &x, 8);
      std::memcpy(r + 8, &y, 8);
      std::memcpy(r + 16, &z, 8);
      std::memcpy(r + 24, &bits, 5);
    }
    return v;
  }();
  return pts;
}

std::vector<uint8_t> sink(size_t bytes) { return std::vector<uint8_t>(bytes, 1); }

void BM_memcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) * kRec;
  const auto& pts = run_points();
  auto out = sink(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), pts.data(), bytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Streams `n` points through vop_block in blocks of 16384. The halves of a
// block go to block-sized buffers that the next block reuses, as a host that
// hands each block on would do.
void BM_vop_block(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const auto& pts = run_points();
  auto samples = sink(samples_for(n) * kRec), lower = sink(kBlock * kRec), upper = sink(kBlock * kRec);
  uint8_t st[64];
  for (auto _ : state) {
    vop_init(st, n, samples_for(n), 0, 500.0);
    for (uint32_t at = 0; at < n; at += kBlock) {
      const uint32_t c = n - at < kBlock ? n - at : kBlock;
      const int32_t rc =
          vop_block(st, pts.data() + size_t{at} * kRec, static_cast<int32_t>(c * kRec), c, samples.data(),
                    static_cast<int32_t>(samples.size()), lower.data(), static_cast<int32_t>(lower.size()),
                    upper.data(), static_cast<int32_t>(upper.size()));
      if (rc != 0) state.SkipWithError("vop_block failed");
    }
    benchmark::DoNotOptimize(st);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * kRec));
}

// One block of scan-ordered points: the coordinate on axis 0 sweeps back and
// forth across the split value (a scan line crossing the cut) with a little
// noise, and no point lies exactly on it. The halves then come in long
// stretches and ties do not occur, unlike the uniform run above, which is the
// harder case and stays the one the target is judged on.
const std::vector<uint8_t>& scan_block() {
  static const std::vector<uint8_t> pts = [] {
    std::vector<uint8_t> v(size_t{kBlock} * kRec);
    std::mt19937_64 rng(2);
    for (size_t i = 0; i < kBlock; ++i) {
      uint8_t* r = v.data() + i * kRec;
      const uint64_t bits = rng();
      const double phase = static_cast<double>(i % 4096) / 4096.0;
      double x = 500.0 + 400.0 * (phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase) +
                 static_cast<double>(bits >> 11) * (1.0 / 9007199254740992.0) - 0.5;
      if (x == 500.0) x = 500.25;
      double y = static_cast<double>(i);
      std::memcpy(r, &x, 8);
      std::memcpy(r + 8, &y, 8);
      std::memcpy(r + 16, &y, 8);
      std::memcpy(r + 24, &bits, 5);
    }
    return v;
  }();
  return pts;
}

// vop_block over the scan-ordered block.
void BM_vop_block_scan(benchmark::State& state) {
  const auto& pts = scan_block();
  auto samples = sink(samples_for(kBlock) * kRec), lower = sink(kBlock * kRec), upper = sink(kBlock * kRec);
  uint8_t st[64];
  for (auto _ : state) {
    vop_init(st, kBlock, samples_for(kBlock), 0, 500.0);
    if (vop_block(st, pts.data(), static_cast<int32_t>(pts.size()), kBlock, samples.data(),
                  static_cast<int32_t>(samples.size()), lower.data(), static_cast<int32_t>(lower.size()), upper.data(),
                  static_cast<int32_t>(upper.size())))
      state.SkipWithError("vop_block failed");
    benchmark::DoNotOptimize(st);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock * kRec));
}

// vop_memory over the first n points: both halves into one run-sized array.
void BM_vop_memory(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const uint32_t s = samples_for(n);
  const auto& pts = run_points();
  auto samples = sink(s * kRec), halves = sink(size_t{n - s} * kRec);
  uint8_t st[64];
  for (auto _ : state) {
    if (vop_memory(pts.data(), static_cast<int32_t>(size_t{n} * kRec), n, s, 0, 500.0, samples.data(),
                   static_cast<int32_t>(samples.size()), halves.data(), static_cast<int32_t>(halves.size()), st))
      state.SkipWithError("vop_memory failed");
    benchmark::DoNotOptimize(st);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * kRec));
}

// The listed run: the upper half of an earlier split of the whole array on
// axis 2 at 480, as vopi_block writes it, cut to its first n entries. Such a
// list is ascending with gaps (about one point in two is skipped), which is
// what a host hands to the next split of a level-of-detail build; a random
// permutation would measure cache misses rather than the split.
const std::vector<uint8_t>& listed_run(uint32_t n) {
  static std::vector<uint8_t> list;
  if (!list.empty()) return list;
  const auto& pts = run_points();
  uint8_t st[64];
  std::vector<uint8_t> lower(size_t{kBlock} * 8), upper(size_t{kBlock} * 8);
  vop_init(st, kRun, 0, 2, 480.0);
  for (uint32_t at = 0; at < kRun && list.size() < size_t{n} * 8; at += kBlock) {
    uint64_t before;
    std::memcpy(&before, st + 32, 8);
    vopi_block(st, pts.data(), uint64_t{kRun} * kRec, kRun, nullptr, 0, kBlock, VOPI_MODE_SEQUENTIAL, nullptr, 0,
               lower.data(), static_cast<int32_t>(lower.size()), upper.data(), static_cast<int32_t>(upper.size()));
    uint64_t after;
    std::memcpy(&after, st + 32, 8);
    list.insert(list.end(), upper.begin(), upper.begin() + static_cast<ptrdiff_t>((after - before) * 8));
  }
  list.resize(size_t{n} * 8);
  return list;
}

// The records of the listed run gathered in run order: the same run as
// vop_memory sees it.
const std::vector<uint8_t>& listed_records(uint32_t n) {
  static std::vector<uint8_t> g;
  if (!g.empty()) return g;
  const auto& list = listed_run(n);
  g.resize(size_t{n} * kRec);
  vopi_gather(run_points().data(), uint64_t{kRun} * kRec, kRun, list.data(), static_cast<int32_t>(list.size()), n,
              VOPI_MODE_LISTED, g.data(), static_cast<int32_t>(g.size()));
  return g;
}

// vop_memory over the gathered records of the listed run.
void BM_vop_memory_listed_records(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const uint32_t s = samples_for(n);
  const auto& g = listed_records(n);
  auto samples = sink(s * kRec), halves = sink(size_t{n - s} * kRec);
  uint8_t st[64];
  for (auto _ : state) {
    if (vop_memory(g.data(), static_cast<int32_t>(g.size()), n, s, 0, 500.0, samples.data(),
                   static_cast<int32_t>(samples.size()), halves.data(), static_cast<int32_t>(halves.size()), st))
      state.SkipWithError("vop_memory failed");
    benchmark::DoNotOptimize(st);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * kRec));
}

// vopi_memory over n run positions: sequential (range 1 = 1) over the first
// n points, or listed (range 1 = 0) through the listed run over the whole
// array.
void BM_vopi_memory(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const bool sequential = state.range(1) == 1;
  const uint32_t s = samples_for(n);
  const auto& pts = run_points();
  const uint64_t point_count = sequential ? n : kRun;
  const std::vector<uint8_t> none;
  const auto& list = sequential ? none : listed_run(n);
  auto samples = sink(s * kRec), halves = sink(size_t{n - s} * 8);
  uint8_t st[64];
  for (auto _ : state) {
    if (vopi_memory(pts.data(), point_count * kRec, point_count, sequential ? nullptr : list.data(),
                    static_cast<int32_t>(list.size()), n, sequential ? VOPI_MODE_SEQUENTIAL : VOPI_MODE_LISTED, s, 0,
                    500.0, samples.data(), static_cast<int32_t>(samples.size()), halves.data(),
                    static_cast<int32_t>(halves.size()), st))
      state.SkipWithError("vopi_memory failed");
    benchmark::DoNotOptimize(st);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * kRec));
}

// The floor under the split rows, with no kernel choice in it: every
// record moved whole (29 bytes) to one of two write cursors, the side of
// each point given in advance, as the split's placement does it. No value
// is read or compared, so what is left is the moves themselves.
const std::vector<uint8_t>& sides() {
  static const std::vector<uint8_t> up = [] {
    std::vector<uint8_t> v(kRun);
    const auto& pts = run_points();
    for (size_t i = 0; i < kRun; ++i) {
      double x;
      std::memcpy(&x, pts.data() + i * kRec, 8);
      v[i] = !(x < 500.0);
    }
    return v;
  }();
  return up;
}

// Returns the bytes written below `lower`'s cursor start, so that the
// moves cannot be left out.
__attribute__((noinline)) uintptr_t move_to_sides(const uint8_t* pts, const uint8_t* up, size_t n, uint8_t* lower,
                                                  uint8_t* upper) {
  uintptr_t a = reinterpret_cast<uintptr_t>(lower), b = reinterpret_cast<uintptr_t>(upper);
  for (size_t i = 0; i < n; ++i) {
    const uintptr_t m = uintptr_t{0} - up[i];
    std::memcpy(reinterpret_cast<void*>(a ^ ((a ^ b) & m)), pts + kRec * i, kRec);
    a += kRec & ~m;
    b += kRec & m;
  }
  return a - reinterpret_cast<uintptr_t>(lower);
}

// The block's moves into two block-sized halves.
void BM_block_moves_floor(benchmark::State& state) {
  const auto& pts = run_points();
  const auto& up = sides();
  auto lower = sink(kBlock * kRec), upper = sink(kBlock * kRec);
  for (auto _ : state) {
    benchmark::DoNotOptimize(move_to_sides(pts.data(), up.data(), kBlock, lower.data(), upper.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock * kRec));
}

// The in-memory split's two passes at their least: a pass that reads one
// coordinate of every record (every cache line of the run), then the moves
// into one array, the upper half behind the lower.
void BM_memory_passes_floor(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& pts = run_points();
  const auto& up = sides();
  auto halves = sink(n * kRec);
  for (auto _ : state) {
    size_t upper_count = 0;
    for (size_t i = 0; i < n; ++i) {
      double x;
      std::memcpy(&x, pts.data() + kRec * i, 8);
      upper_count += !(x < 500.0);
    }
    benchmark::DoNotOptimize(
        move_to_sides(pts.data(), up.data(), n, halves.data(), halves.data() + (n - upper_count) * kRec));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * kRec));
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;  // real time per iteration
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0 && r.run_type == Run::RT_Iteration)
        seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  void ratio(const char* what, const std::string& a, const std::string& b, double target) {
    if (!seconds.count(a) || !seconds.count(b)) return;
    const double q = seconds[a] / seconds[b];
    std::printf("ratio %-44s %6.2fx  (target <= %.2fx: %s)\n", what, q, target, q <= target ? "met" : "MISSED");
  }
};

}  // namespace

BENCHMARK(BM_memcpy)->Arg(kBlock)->Arg(kRun)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memcpy)->Arg(kRun / 2)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_vop_block)->Arg(kBlock)->Arg(kRun)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_vop_block_scan)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_block_moves_floor)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memory_passes_floor)->Arg(kRun)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_vop_memory)->Arg(kRun)->Arg(kRun / 2)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_vop_memory_listed_records)->Arg(kRun / 2)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_vopi_memory)->Args({kRun / 2, 1})->Args({kRun / 2, 0})->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The library's own choice, made by the same code it runs.
  std::printf("# kernel: %s\n", vorda::point_quantize::kernel_name(vorda::point_quantize::chosen_kernel()));
  run_points();
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const std::string block = std::to_string(kBlock), run = std::to_string(kRun);
  rep.ratio("vop_block / memcpy, one 16384-point block", "BM_vop_block/" + block + "/real_time",
            "BM_memcpy/" + block + "/real_time", 2.0);
  rep.ratio("  its moves alone (floor) / memcpy", "BM_block_moves_floor/real_time", "BM_memcpy/" + block + "/real_time",
            2.0);
  rep.ratio("vop_block / memcpy, one scan-ordered block", "BM_vop_block_scan/real_time",
            "BM_memcpy/" + block + "/real_time", 2.0);
  rep.ratio("vop_block / memcpy, 16777216-point run", "BM_vop_block/" + run + "/real_time",
            "BM_memcpy/" + run + "/real_time", 2.0);
  const std::string half = std::to_string(kRun / 2);
  rep.ratio("vop_memory / memcpy, 16777216 points", "BM_vop_memory/" + run + "/real_time",
            "BM_memcpy/" + run + "/real_time", 1.5);
  rep.ratio("  its two passes alone (floor) / memcpy", "BM_memory_passes_floor/" + run + "/real_time",
            "BM_memcpy/" + run + "/real_time", 1.5);
  rep.ratio("vopi_memory sequential / memcpy, 8388608", "BM_vopi_memory/" + half + "/1/real_time",
            "BM_memcpy/" + half + "/real_time", 2.5);
  rep.ratio("vopi_memory listed / memcpy, 8388608", "BM_vopi_memory/" + half + "/0/real_time",
            "BM_memcpy/" + half + "/real_time", 2.5);
  rep.ratio("vopi_memory sequential / vop_memory, 8388608", "BM_vopi_memory/" + half + "/1/real_time",
            "BM_vop_memory/" + half + "/real_time", 1.0);
  rep.ratio("vopi_memory listed / vop_memory, same run", "BM_vopi_memory/" + half + "/0/real_time",
            "BM_vop_memory_listed_records/" + half + "/real_time", 1.0);
  benchmark::Shutdown();
  return 0;
}
