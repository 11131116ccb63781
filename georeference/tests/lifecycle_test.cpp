// vg_create and vg_destroy against real PROJ and real EPSG codes.
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(_WIN32)
// The C runtime has no setenv: _putenv_s sets a variable, and removes it when
// given "". (A PROJ linked with another C runtime may not see the decoys;
// then the decoy test proves less, but it cannot fail for that reason.)
static int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
static int unsetenv(const char* name) { return _putenv_s(name, ""); }
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vorda/georeference.h"

namespace {

using vgtest::is_message;

const std::string msg_arguments = "Explicit data directory and positive EPSG codes are required";
const std::string msg_crs = "Unsupported, missing, or unusable geographic/projected/geocentric CRS";
const std::string msg_geocentric = "Only EPSG:4978 geocentric CRS is supported in this research adapter";
const std::string msg_operation = "No strict coordinate operation is available";
// PROJ's texts as Debian's PROJ gives them. A refused lookup of a code or of
// a CRS the vetting turns down leaves "Unknown error (code 2)" in the
// context (2 is not a PROJ error number: the text is left over from a file
// PROJ looked for); it is pinned so that any change to it shows.
const std::string proj_leftover = "Unknown error (code 2)";
// A lookup the vetting turns down after the code resolved (a compound, a
// west/south grid, a dynamic frame) leaves that text only where PROJ's file
// search sets errno on its way (glibc); PROJ built for Windows leaves none,
// and the message is then exactly the library's own.
#ifdef _WIN32
const std::string proj_vetting_leftover;
#else
const std::string proj_vetting_leftover = proj_leftover;
#endif
const std::string proj_file_missing = "File not found or invalid";
const std::string proj_no_operation = "No operation matching criteria found for coordinate";

// Catches an argument check that is skipped, reordered, or leaves a stale
// pointer in out_handle.
TEST(Create, RefusesMissingArgumentsAndNullsTheOutput) {
  const std::string dir = vgtest::full_dir();
  struct Case {
    const char* name;
    const char* dir;
    int source, target;
    bool with_out;
  } cases[] = {
      {"null out_handle", dir.c_str(), 4326, 32632, false},
      {"null data_dir", nullptr, 4326, 32632, true},
      {"empty data_dir", "", 4326, 32632, true},
      {"source 0", dir.c_str(), 0, 32632, true},
      {"negative source", dir.c_str(), -4326, 32632, true},
      {"target 0", dir.c_str(), 4326, 0, true},
      {"negative target", dir.c_str(), 4326, -1, true},
  };
  for (const Case& c : cases) {
    Transform* stale = reinterpret_cast<Transform*>(&cases);
    char error[128] = "unset";
    EXPECT_EQ(vg_create(c.dir, c.source, c.target, c.with_out ? &stale : nullptr, error, sizeof error), 0) << c.name;
    EXPECT_EQ(error, msg_arguments) << c.name;
    if (c.with_out) {
      EXPECT_EQ(stale, nullptr) << c.name;
    }
  }
}

// Catches a refusal of a supported kind, or a handle that is not stored.
TEST(Create, AcceptsGeographicProjectedAndGeocentricEnds) {
  const int pairs[][2] = {
      {4326, 32632}, {32632, 4326}, {4979, 4326}, {4277, 27700}, {27700, 4277},
      {4326, 4978},  {4978, 4979},  {4720, 3460}, {4807, 4275},
  };
  for (const auto& p : pairs) {
    Transform* handle = nullptr;
    char error[64] = "unset";
    ASSERT_EQ(vg_create(vgtest::full_dir().c_str(), p[0], p[1], &handle, error, sizeof error), 1)
        << p[0] << " -> " << p[1] << ": " << error;
    EXPECT_NE(handle, nullptr);
    EXPECT_STREQ(error, "");
    vg_destroy(handle);
  }
}

// Catches a CRS that should be refused in vetting (kind, axes, frame,
// database) slipping through, or the wrong message for it.
TEST(Create, RefusesUnsupportedAndUnusableCrs) {
  struct Case {
    const char* what;
    int source, target;
    std::string proj_text;  // what PROJ adds, empty where it adds nothing
  } cases[] = {
      {"unknown code", 999999, 4326, proj_leftover},
      {"unknown code as target", 4326, 999999, "Unknown error (code 4096)"},
      {"vertical CRS", 4326, 5703, ""},
      {"compound CRS", 7405, 4326, proj_vetting_leftover},
      {"projected CRS pointing west and south", 22275, 4326, proj_vetting_leftover},
      {"another west/south grid", 4326, 2053, ""},
      {"dynamic reference frame", 7912, 4326, proj_vetting_leftover},
      {"dynamic WGS 84 realization", 4326, 9057, ""},
  };
  for (const Case& c : cases) {
    const vgtest::Outcome outcome = vgtest::try_create(c.source, c.target);
    EXPECT_EQ(outcome.result, 0) << c.what;
    EXPECT_EQ(outcome.stored, nullptr) << c.what;
    EXPECT_TRUE(is_message(outcome.error, msg_crs, c.proj_text)) << c.what << ": " << outcome.error;
  }
}

// Catches the geocentric restriction being tested on the wrong end or
// before resolution.
TEST(Create, AcceptsOnlyWgs84Geocentric) {
  for (const auto& p : {std::pair{4936, 4326}, std::pair{4326, 4936}}) {
    const vgtest::Outcome outcome = vgtest::try_create(p.first, p.second);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.stored, nullptr);
    EXPECT_TRUE(is_message(outcome.error, msg_geocentric)) << outcome.error;
  }
}

// Catches a ballpark operation being accepted.
TEST(Create, RefusesPairsWithoutAStrictOperation) {
  // Only ballpark operations are known between these two.
  const vgtest::Outcome ballpark = vgtest::try_create(4326, 4128);
  EXPECT_EQ(ballpark.result, 0);
  EXPECT_TRUE(is_message(ballpark.error, msg_operation)) << ballpark.error;
  // (A lone operation without its grid: Strict.CreationDecisions. From a
  // geocentric end the points choose among all candidates, so 4978 -> 27700
  // is created and refuses the points whose best needs OSTN15.)
}

// Catches the data directory not being the handle's one place for grids,
// and a point falling back to a lesser operation: the best NZGD49 ->
// NZGD2000 operation needs its grid, so a point is transformed exactly when
// the grid lies in the handle's directory, and refused otherwise although
// grid-free candidates exist.
TEST(Create, StrictOperationFollowsGridsOfTheDataDirectory) {
  if (!vgtest::proj_data_has("nzgd2kgrid0005.gsb")) GTEST_SKIP() << "no NZGD2000 grid installed";
  const std::string with_grid = vgtest::make_dir("nz", {"proj.db", "nzgd2kgrid0005.gsb"});
  char error[128];
  char name[128];
  for (const std::string& dir : {with_grid, vgtest::db_only_dir()}) {
    const bool grid = dir == with_grid;
    vgtest::Handle handle = vgtest::make(4272, 4167, dir);
    ASSERT_NE(handle, nullptr);
    double x = 174.78, y = -41.29, z = 0.0;
    EXPECT_EQ(vg_transform_xyz(handle.get(), x, y, z, &x, &y, &z, error, sizeof error), grid ? 1 : 0) << error;
    if (!grid) {
      EXPECT_TRUE(is_message(error, "Coordinate operation failed", proj_no_operation)) << error;
      EXPECT_EQ(x, 174.78);
    }
    ASSERT_EQ(vg_operation_info(handle.get(), name, sizeof name, nullptr), 1);
    EXPECT_NE(std::strstr(name, "NZGD49 to NZGD2000 (3)"), nullptr) << name;
  }
}

// Catches PROJ falling back to its own data when the handle's directory has
// no database.
TEST(Create, RefusesADirectoryWithoutDatabase) {
  const vgtest::Outcome outcome = vgtest::try_create(4326, 32632, vgtest::empty_dir());
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.stored, nullptr);
  EXPECT_TRUE(is_message(outcome.error, msg_crs, proj_leftover)) << outcome.error;
}

// Catches PROJ writing its own diagnostics to the host's stderr, which the
// library promises never to do (a missing database is the case that did).
TEST(Create, LogsNothingToStderr) {
  std::fflush(stderr);
  const int saved = ::dup(2);
  FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  ::dup2(::fileno(capture), 2);
  (void)vgtest::try_create(4326, 32632, vgtest::empty_dir());
  (void)vgtest::try_create(4326, 5703, vgtest::full_dir());
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  const off_t written = ::lseek(::fileno(capture), 0, SEEK_END);
  std::fclose(capture);
  EXPECT_EQ(written, off_t{0});
}

// Catches writes past error_size, a missing NUL, or writes to a buffer that
// must stay untouched, on success and on failure alike.
TEST(Create, ErrorBufferFollowsSnprintfRules) {
  const char* dir = vgtest::full_dir().c_str();
  struct Case {
    int source;
    int size;              // given to vg_create; the buffer itself is 16 bytes
    const char* expected;  // null: the buffer must be untouched
  } cases[] = {
      {0, 0, nullptr},    {0, -5, nullptr}, {0, 1, ""},     {0, 9, "Explicit"}, {0, 16, "Explicit data d"},
      {4326, 0, nullptr}, {4326, 1, ""},    {4326, 16, ""},
  };
  for (const Case& c : cases) {
    char error[17];
    std::memset(error, '#', sizeof error);
    Transform* handle = nullptr;
    const int result = vg_create(dir, c.source, 32632, &handle, error, c.size);
    EXPECT_EQ(result, c.source > 0 ? 1 : 0);
    vg_destroy(handle);
    if (c.expected == nullptr) {
      for (char byte : error) EXPECT_EQ(byte, '#') << "size " << c.size;
    } else {
      EXPECT_STREQ(error, c.expected) << "size " << c.size;
      for (std::size_t i = std::strlen(c.expected) + 1; i < sizeof error; ++i) {
        EXPECT_EQ(error[i], '#') << "size " << c.size << " byte " << i;
      }
    }
  }
  // A null buffer with a positive size is not written either.
  Transform* handle = nullptr;
  EXPECT_EQ(vg_create(dir, 4326, 32632, &handle, nullptr, 64), 1);
  vg_destroy(handle);
  EXPECT_EQ(vg_create(dir, 0, 32632, &handle, nullptr, 64), 0);
}

// Catches a crash on null, or on a handle whose EGM96 pipeline was never made.
TEST(Destroy, AcceptsNullAndHandlesWithoutPipeline) {
  vg_destroy(nullptr);
  vgtest::Handle handle = vgtest::make(4326, 4978);
  ASSERT_NE(handle, nullptr);
  vg_destroy(handle.release());
}

// Catches PROJ_DATA or PROJ_NETWORK reaching a handle: it must look in its
// own directory alone and never use the network.
TEST(Create, IgnoresDecoyEnvironment) {
  ::setenv("PROJ_DATA", vgtest::full_dir().c_str(), 1);
  ::setenv("PROJ_LIB", vgtest::full_dir().c_str(), 1);
  ::setenv("PROJ_NETWORK", "ON", 1);

  // No database in the handle's directory: the decoy's database is not used.
  const std::string no_database = vgtest::try_create(4326, 32632, vgtest::empty_dir()).error;
  EXPECT_TRUE(is_message(no_database, msg_crs, proj_leftover)) << no_database;
  // No grid in the handle's directory: neither the decoy nor the network supplies it.
  vgtest::Handle handle = vgtest::make(4326, 32632, vgtest::db_only_dir());
  ASSERT_NE(handle, nullptr);
  double undulation = -1.0;
  char error[256];
  EXPECT_EQ(vg_egm96_undulation(handle.get(), 10.0, 50.0, &undulation, error, sizeof error), 0);
  EXPECT_TRUE(is_message(error, "Required EGM96 grid is unavailable", proj_file_missing)) << error;
  EXPECT_EQ(undulation, -1.0);

  // And a decoy pointing at nothing does not stop a complete directory.
  ::setenv("PROJ_DATA", vgtest::empty_dir().c_str(), 1);
  ::setenv("PROJ_LIB", vgtest::empty_dir().c_str(), 1);
  vgtest::Handle full = vgtest::make(4326, 32632);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(vg_egm96_undulation(full.get(), 10.0, 50.0, &undulation, error, sizeof error), 1) << error;

  ::unsetenv("PROJ_DATA");
  ::unsetenv("PROJ_LIB");
  ::unsetenv("PROJ_NETWORK");
}

}  // namespace
