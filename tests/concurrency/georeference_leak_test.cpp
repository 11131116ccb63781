// The whole lifecycle of a georeferencing handle, over and over: success
// (with and without the EGM96 pipeline, and a failed pipeline creation) and
// every failure path of vg_create, the allocation failures included. Run in
// the AddressSanitizer build, LeakSanitizer reports at exit anything that a
// path failed to release; in every build each path must give its message and
// leave null in out_handle.
//
// The two allocation failures are reached by standing in for the allocator
// and for proj_context_create in this executable: calls from the library
// resolve to these first, and they hand on to the real ones unless a test
// asks for one failure. A Windows DLL's calls are bound to its own imports,
// which no stand-in in the executable reaches, so there those two paths are
// left out.
#if !defined(_WIN32)
#include <dlfcn.h>
#endif
#include <proj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "proj_dirs.hpp"
#include "vorda/georeference.h"

namespace {
std::atomic<bool> fail_next_nothrow_new{false};
std::atomic<bool> fail_next_context{false};
}  // namespace

#if defined(_WIN32)
constexpr bool kCanFailAllocations = false;
#else
constexpr bool kCanFailAllocations = true;

// The library allocates its handle with the non-throwing new.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (fail_next_nothrow_new.exchange(false)) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

extern "C" PJ_CONTEXT* proj_context_create(void) {
  using Create = PJ_CONTEXT* (*)();
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "proj_context_create"));
  if (fail_next_context.exchange(false)) return nullptr;
  return real();
}
#endif

namespace {

constexpr int kRounds = 12;

const std::string msg_args = "Explicit data directory and positive EPSG codes are required";
const std::string msg_alloc = "Allocation failed";
const std::string msg_context = "Context allocation failed";
const std::string msg_crs = "Unsupported, missing, or unusable geographic/projected/geocentric CRS";
const std::string msg_geocentric = "Only EPSG:4978 geocentric CRS is supported in this research adapter";
const std::string msg_operation = "No strict coordinate operation is available";

bool starts_with(const std::string& text, const std::string& message) {
  return text == message || text.rfind(message + ": ", 0) == 0;
}

struct Failure {
  const char* what;
  const std::string* message;
  int source, target;
  int dir;  // 0 installed data, 1 proj.db only, 2 empty, 3 null, 4 ""
  bool null_out = false;
  bool fail_alloc = false, fail_context = false;
};

const char* dir_of(int which) {
  switch (which) {
    case 0:
      return conc::proj_data().c_str();
    case 1:
      return conc::scratch().db_only.c_str();
    case 2:
      return conc::scratch().empty.c_str();
    case 3:
      return nullptr;
    default:
      return "";
  }
}

// Catches a failure path of vg_create that leaks what it made before
// failing (the record, the context, PROJ objects of either end), or that
// leaves a pointer in out_handle.
TEST(GeoreferenceLifecycle, EveryFailurePathReleasesEverything) {
  const Failure failures[] = {
      {"null out_handle", &msg_args, 4326, 32632, 0, true},
      {"null data_dir", &msg_args, 4326, 32632, 3},
      {"empty data_dir", &msg_args, 4326, 32632, 4},
      {"source code 0", &msg_args, 0, 32632, 0},
      {"negative target", &msg_args, 4326, -5, 0},
      {"record allocation", &msg_alloc, 4326, 32632, 0, false, true},
      {"context allocation", &msg_context, 4326, 32632, 0, false, false, true},
      {"unknown source", &msg_crs, 999999, 4326, 0},
      {"unknown target after a resolved source", &msg_crs, 4326, 999999, 0},
      {"vertical target", &msg_crs, 4326, 5703, 0},
      {"compound source", &msg_crs, 7405, 4326, 0},
      {"west/south projected source", &msg_crs, 22275, 4326, 0},
      {"dynamic frame", &msg_crs, 7912, 4326, 0},
      {"no database", &msg_crs, 4326, 32632, 2},
      {"other geocentric source", &msg_geocentric, 4936, 4326, 0},
      {"other geocentric target", &msg_geocentric, 4326, 4936, 0},
      {"ballpark only", &msg_operation, 4326, 4128, 0},
  };
  for (int round = 0; round < kRounds; ++round) {
    for (const Failure& f : failures) {
      if ((f.fail_alloc || f.fail_context) && !kCanFailAllocations) continue;
      Transform* h = reinterpret_cast<Transform*>(&round);  // must become null
      char error[256] = "unset";
      fail_next_nothrow_new = f.fail_alloc;
      fail_next_context = f.fail_context;
      const int result = vg_create(dir_of(f.dir), f.source, f.target, f.null_out ? nullptr : &h, error, sizeof error);
      fail_next_nothrow_new = false;
      fail_next_context = false;
      ASSERT_EQ(result, 0) << f.what;
      if (!f.null_out) {
        ASSERT_EQ(h, nullptr) << f.what;
      }
      ASSERT_TRUE(starts_with(error, *f.message)) << f.what << ": " << error;
    }
  }
}

// Catches a successful handle whose destruction misses an object: the
// strict operation, either end's CRS and area-of-use operation, the EGM96
// pipeline when it was made, and the context.
TEST(GeoreferenceLifecycle, SuccessfulHandlesReleaseEverything) {
  for (int round = 0; round < kRounds; ++round) {
    for (const int dir : {0, 1}) {  // with the EGM96 grid, and without it
      for (const auto& [source, target] : {std::pair{4326, 32632}, std::pair{4326, 4978}}) {
        Transform* h = nullptr;
        char error[256];
        ASSERT_EQ(vg_create(dir_of(dir), source, target, &h, error, sizeof error), 1) << error;
        double x = 9.0, y = 45.0, z = 0.0, n = 0.0;
        EXPECT_EQ(vg_transform_xyz(h, x, y, z, &x, &y, &z, error, sizeof error), 1) << error;
        // With the grid the pipeline is made once and kept; without it each
        // call tries again and fails.
        const int want = dir == 0 ? 1 : 0;
        EXPECT_EQ(vg_egm96_undulation(h, 9.0, 45.0, &n, error, sizeof error), want) << error;
        EXPECT_EQ(vg_egm96_undulation(h, 9.5, 45.0, &n, error, sizeof error), want) << error;
        char name[128];
        EXPECT_EQ(vg_operation_info(h, name, sizeof name, nullptr), 1);
        vg_destroy(h);
      }
    }
  }
  vg_destroy(nullptr);
}

}  // namespace
