// How the hot exports scale with threads, each thread on its own buffers (and
// its own Transform handle), beside memcpy of the same bytes per call on the
// same threads: at 1, 2, 4, 8 and all cores, the speed-up is
//
//   threads * (wall time of one thread's calls alone) / (wall time of all threads)
//
// so a perfectly parallel export shows the thread count and a memory-bound
// one levels off where memcpy does. Every thread allocates and first touches
// its own buffers, warms up once, then all start together; each figure is
// the best of three runs.
//
// The georeferencing row needs the PROJ data directory: $VORDA_PROJ_DATA,
// else the one CMake found. It is skipped with a note when vg_create fails.
// Only the public headers are used, as a host would.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vorda/e57_pack.h"
#include "vorda/georeference.h"
#include "vorda/index32.h"
#include "vorda/index_delta.h"
#include "vorda/point_quantize.h"

namespace {

using Clock = std::chrono::steady_clock;

// Page-aligned buffers, as a host would allocate them: memcpy's string move
// on this class of machine slows down many times when the destination sits
// just above the source modulo 4 KiB, and the baseline should not depend on
// where malloc happened to put two vectors.
class Bytes {
 public:
  explicit Bytes(std::size_t n, std::uint8_t fill = 0)
      : n_(n), p_(static_cast<std::uint8_t*>(std::aligned_alloc(kPage, (n + kPage) / kPage * kPage))) {
    if (p_ == nullptr) std::abort();
    std::memset(p_, fill, n);
  }
  ~Bytes() { std::free(p_); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  std::uint8_t* data() { return p_; }
  std::size_t size() const { return n_; }

 private:
  static constexpr std::size_t kPage = 4096;
  std::size_t n_;
  std::uint8_t* p_;
};

constexpr std::size_t kRawBytes = 29;
constexpr std::size_t kRecordBytes = 40;
constexpr int kRuns = 3;
constexpr double kMinSeconds = 0.05;  // one thread's calls take at least this long

// One thread's share: its buffers, made on that thread, and one call.
struct Work {
  virtual ~Work() = default;
  virtual bool call() = 0;  // false when the library refused
};
using Factory = std::function<std::unique_ptr<Work>()>;

struct Workload {
  std::string name;
  std::size_t copy_bytes;  // memcpy's share per call: the bytes the call reads
  Factory make;
};

struct Copy : Work {
  Bytes src, dst;
  explicit Copy(std::size_t n) : src(n, 1), dst(n, 2) {}
  bool call() override {
    std::memcpy(dst.data(), src.data(), src.size());
    asm volatile("" ::: "memory");
    return true;
  }
};

// ---- the exports -----------------------------------------------------------

struct SplitMemory : Work {
  static constexpr std::uint32_t n = 1u << 20, samples = n / 4096;
  Bytes points, sample_out, halves;
  std::uint8_t state[64];
  SplitMemory() : points(kRawBytes * n), sample_out(kRawBytes * samples), halves(kRawBytes * (n - samples)) {
    std::mt19937_64 rng(1);
    for (std::uint32_t i = 0; i < n; ++i) {
      const double c[3] = {static_cast<double>(rng() % 1000000) * 0.001, static_cast<double>(i), 5.0};
      std::memcpy(points.data() + kRawBytes * i, c, sizeof c);
    }
  }
  bool call() override {
    return vop_memory(points.data(), static_cast<std::int32_t>(points.size()), n, samples, 0, 500.0, sample_out.data(),
                      static_cast<std::int32_t>(sample_out.size()), halves.data(),
                      static_cast<std::int32_t>(halves.size()), state) == 0;
  }
};

struct Quantize : Work {
  static constexpr std::int32_t n = 32767, stride = 14;
  static constexpr double box_min[3] = {100.0, 200.0, 10.0};
  static constexpr double box_max[3] = {106.5, 206.5, 16.5};
  Bytes points, out;
  Quantize() : points(kRawBytes * n), out(static_cast<std::size_t>(stride) * n) {
    std::mt19937_64 rng(2);
    for (std::int32_t i = 0; i < n; ++i)
      for (int a = 0; a < 3; ++a) {
        const double v = box_min[a] + static_cast<double>(rng() % 65000) * 0.0001;
        std::memcpy(points.data() + kRawBytes * i + 8 * a, &v, 8);
      }
  }
  bool call() override {
    double max_error;
    std::int32_t failed_index, failed_axis;
    return voq_encode_sse2(points.data(), static_cast<std::int32_t>(points.size()), n, stride, box_min, box_max,
                           out.data(), static_cast<std::int32_t>(out.size()), &max_error, &failed_index,
                           &failed_axis) == 0;
  }
};

struct Pack : Work {
  static constexpr std::uint32_t n = 4096;
  Bytes records, points;
  Pack() : records(kRecordBytes * n), points(kRawBytes * n) {
    std::mt19937_64 rng(3);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint8_t* r = records.data() + kRecordBytes * i;
      const double d[4] = {static_cast<double>(rng() % 100000) * 0.01, static_cast<double>(rng() % 1000),
                           static_cast<double>(rng() % 100), static_cast<double>(rng() % 256)};
      std::memcpy(r, d, sizeof d);
      r[32] = static_cast<std::uint8_t>(rng());
      r[35] = rng() % 32 == 0;  // some invalid colours
      r[37] = rng() % 32 == 0;  // some skipped points
    }
  }
  bool call() override {
    E57PackStats stats;
    return voep_pack(records.data(), n, points.data(), static_cast<std::int32_t>(points.size()), VOEP_ACCEPT_ALL, n,
                     &stats) == 0;
  }
};

struct Decode : Work {
  static constexpr std::uint32_t n = 16384;
  Bytes stream, out;
  std::uint32_t stream_bytes = 0;
  Decode() : stream(8 + 4 * n), out(8 * n) {
    std::vector<std::uint64_t> list(n);
    std::mt19937 rng(4);
    std::uint64_t v = 0;
    for (std::uint32_t k = 0; k < n; ++k) list[k] = v += 1 + rng() % 200;  // the byte form
    if (idd_encode(list.data(), 8 * n, n, stream.data(), static_cast<std::int64_t>(stream.size()), &stream_bytes) != 0)
      std::abort();
  }
  bool call() override {
    std::uint32_t count;
    return idd_decode(stream.data(), stream_bytes, out.data(), static_cast<std::int64_t>(out.size()), &count) == 0;
  }
};

struct Narrow : Work {
  static constexpr std::uint64_t n = 16384;
  Bytes indices;
  Narrow() : indices(8 * n) {
    std::mt19937_64 rng(5);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t v = rng() >> 32;
      std::memcpy(indices.data() + 8 * i, &v, 8);
    }
  }
  // Packing and unpacking again restores the array exactly.
  bool call() override {
    return id32_pack_sse2(indices.data(), 8 * n, n) == 0 && id32_unpack_sse2(indices.data(), 8 * n, n) == 0;
  }
};

std::string proj_data() {
  const char* env = std::getenv("VORDA_PROJ_DATA");
  return env != nullptr && env[0] != '\0' ? env : VORDA_PROJ_DATA_DIR;
}

struct Georeference : Work {
  static constexpr int n = 256;
  Transform* handle = nullptr;
  std::vector<double> xyz;
  // The handle belongs to the thread that made it, which is this one.
  Georeference() {
    char error[256];
    if (vg_create(proj_data().c_str(), 32632, 4326, &handle, error, sizeof error) != 1) handle = nullptr;
    // Near the zone's central meridian (9 degrees east), 9 to 54 degrees
    // north: inside the area of use of both systems.
    for (int i = 0; i < n; ++i) {
      xyz.push_back(450000.0 + 100000.0 * ((i * 37) % n) / n);
      xyz.push_back(1000000.0 + 5000000.0 * i / n);
      xyz.push_back(100.0 + i % 50);
    }
  }
  ~Georeference() override { vg_destroy(handle); }
  bool call() override {
    if (handle == nullptr) return false;
    for (int i = 0; i < n; ++i) {
      double x, y, z;
      if (vg_transform_xyz(handle, xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], &x, &y, &z, nullptr, 0) != 1)
        return false;
    }
    return true;
  }
};

// ---- the harness -----------------------------------------------------------

// Wall time for `threads` threads each making `calls` calls after one
// warm-up call; negative when a call failed.
double wall_seconds(const Factory& make, int threads, long calls) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, failed{false};
  std::vector<Clock::time_point> ends(static_cast<std::size_t>(threads));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::unique_ptr<Work> w = make();
      if (!w->call()) failed = true;
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (long c = 0; c < calls; ++c)
        if (!w->call()) failed = true;
      ends[static_cast<std::size_t>(t)] = Clock::now();
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& th : pool) th.join();
  if (failed) return -1.0;
  return std::chrono::duration<double>(*std::max_element(ends.begin(), ends.end()) - start).count();
}

double best_wall(const Factory& make, int threads, long calls) {
  double best = 1e300;
  for (int r = 0; r < kRuns; ++r) {
    const double s = wall_seconds(make, threads, calls);
    if (s < 0) return s;
    best = std::min(best, s);
  }
  return best;
}

// Calls per thread that make one thread alone take at least kMinSeconds.
long calibrate(const Factory& make) {
  long calls = 1;
  for (;;) {
    const double s = wall_seconds(make, 1, calls);
    if (s < 0) return -1;
    if (s >= kMinSeconds || calls > (1L << 30)) return calls;
    calls *= s > 0 ? std::max(2L, static_cast<long>(kMinSeconds / s * 1.2)) : 16;
  }
}

struct Row {
  double one_call_seconds = 0;
  std::vector<double> speedups;
  bool ok = false;
};

Row measure(const Factory& make, const std::vector<int>& counts) {
  Row row;
  const long calls = calibrate(make);
  if (calls < 0) return row;
  const double alone = best_wall(make, 1, calls);
  if (alone <= 0) return row;
  row.one_call_seconds = alone / static_cast<double>(calls);
  for (int t : counts) {
    const double s = t == 1 ? alone : best_wall(make, t, calls);
    if (s <= 0) return row;
    row.speedups.push_back(t * alone / s);
  }
  row.ok = true;
  return row;
}

}  // namespace

int main() {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts;
  for (int t : {1, 2, 4, 8, cores})
    if (t <= cores && (counts.empty() || t > counts.back())) counts.push_back(t);

  const std::vector<Workload> work = {
      {"vop_memory, 1M points", kRawBytes * SplitMemory::n, [] { return std::make_unique<SplitMemory>(); }},
      {"voq_encode_sse2, 32767 points, stride 14", kRawBytes * Quantize::n,
       [] { return std::make_unique<Quantize>(); }},
      {"voep_pack, 4096 records", kRecordBytes * Pack::n, [] { return std::make_unique<Pack>(); }},
      {"idd_decode, 16384 indices (byte form)", 8 * Decode::n, [] { return std::make_unique<Decode>(); }},
      {"id32_pack_sse2 + unpack, 16384 indices", 2 * 8 * Narrow::n, [] { return std::make_unique<Narrow>(); }},
      {"vg_transform_xyz, 256 points, own handle", 3 * 8 * Georeference::n,
       [] { return std::make_unique<Georeference>(); }},
  };

  std::printf("speed-up = threads x (one thread's time alone) / (wall time of all threads); %d cores\n", cores);
  std::printf("%-44s %12s ", "work (per call)", "1 thread");
  for (int t : counts) std::printf(" %6d", t);
  std::printf("\n");
  for (const Workload& w : work) {
    const Row lib = measure(w.make, counts);
    const std::size_t bytes = w.copy_bytes;
    const Row copy = measure([bytes] { return std::make_unique<Copy>(bytes); }, counts);
    if (!lib.ok) {
      std::printf("%-44s skipped: a call failed (for the georeferencing row: PROJ data in %s?)\n", w.name.c_str(),
                  proj_data().c_str());
      continue;
    }
    std::printf("%-44s %9.1f us ", w.name.c_str(), lib.one_call_seconds * 1e6);
    for (double s : lib.speedups) std::printf(" %6.2f", s);
    std::printf("\n");
    char label[64];
    std::snprintf(label, sizeof label, "  memcpy of %zu bytes", bytes);
    std::printf("%-44s %9.1f us ", label, copy.one_call_seconds * 1e6);
    for (double s : copy.speedups) std::printf(" %6.2f", s);
    std::printf("\n");
  }
  return 0;
}
