// The resident memory of the process must not grow across 10,000
// create/destroy cycles of georeferencing handles. A full handle costs tens
// of milliseconds of PROJ database work, so the cycles are mostly the
// quick path that still makes, configures and releases a PROJ context and
// the record (a directory without proj.db), with a full handle (transform,
// EGM96 pipeline) every 50th cycle; VORDA_FULL_CYCLES=1 in the environment
// makes every cycle a full one (about six minutes). Meaningless under the
// sanitizers, whose allocators keep freed memory on purpose, so it is
// skipped there.
#include <fcntl.h>
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "proj_dirs.hpp"
#include "vorda/georeference.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORDA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VORDA_SANITIZED 1
#endif
#endif

namespace {

long resident_kib() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.WorkingSetSize / 1024);
#else
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = -1;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
#endif
}

#if defined(_WIN32)
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

bool cycle(bool full) {
  Transform* h = nullptr;
  char error[256];
  const char* dir = full ? conc::proj_data().c_str() : conc::scratch().empty.c_str();
  const int created = vg_create(dir, 4326, 32632, &h, error, sizeof error);
  if (!full) return created == 0 && h == nullptr;
  if (created != 1) return false;
  double x = 9.0, y = 45.0, z = 0.0, n = 0.0;
  const bool ok = vg_transform_xyz(h, x, y, z, &x, &y, &z, error, sizeof error) == 1 &&
                  vg_egm96_undulation(h, 9.0, 45.0, &n, error, sizeof error) == 1;
  vg_destroy(h);
  return ok;
}

// PROJ prints a line for each lookup in a directory without proj.db, even
// with its logging off; sent to the null device while the loop runs.
struct QuietStderr {
  int saved = -1;
  QuietStderr() {
    std::fflush(stderr);
    saved = dup(2);
    const int null = open(kNullDevice, O_WRONLY);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
  }
  ~QuietStderr() {
    if (saved >= 0) {
      dup2(saved, 2);
      close(saved);
    }
  }
};

// Catches memory that a create/destroy cycle keeps: a leak outside the
// allocator's view, or one that LeakSanitizer cannot see because something
// still points at it (a growing cache inside a context that is released).
TEST(GeoreferenceMemory, ResidentSizeStaysFlatOver10000Cycles) {
#ifdef VORDA_SANITIZED
  GTEST_SKIP() << "resident size is not meaningful under a sanitizer";
#else
  constexpr int kCycles = 10000;
  const char* all_full = std::getenv("VORDA_FULL_CYCLES");
  const int full_every = all_full != nullptr && all_full[0] == '1' ? 1 : 50;
  int failed = 0;
  long before = 0, after = 0;
  {
    QuietStderr quiet;
    for (int i = 0; i < 300; ++i) failed += !cycle(i % 30 == 0);  // warm-up: caches, allocator arenas
    before = resident_kib();
    for (int i = 0; i < kCycles; ++i) failed += !cycle(i % full_every == 0);
    after = resident_kib();
  }
  EXPECT_EQ(failed, 0);
  const long growth_kib = after - before;
  std::printf("resident before %ld KiB, after %ld KiB, growth %ld KiB over %d cycles\n", before, after, growth_kib,
              kCycles);
  // A leak of even 200 bytes a cycle would show as about 2 MiB.
  EXPECT_LT(growth_kib, 1024);
#endif
}

}  // namespace
