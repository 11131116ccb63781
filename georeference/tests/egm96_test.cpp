// vg_egm96_undulation against the EGM96 grid.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "transform.hpp"
#include "vorda/georeference.h"

namespace {

using vgtest::is_message;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

class Egm96 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { handle = vgtest::make(4326, 4978).release(); }
  static void TearDownTestSuite() { vg_destroy(handle); }
  void SetUp() override { ASSERT_NE(handle, nullptr); }
  static inline Transform* handle = nullptr;

  static int call(Transform* h, double lon, double lat, double* out, std::string* text = nullptr) {
    char error[256] = "unset";
    const int status = vg_egm96_undulation(h, lon, lat, out, error, sizeof error);
    if (text != nullptr) *text = error;
    return status;
  }
};

// The grid as published (EGM96 15-minute, .gtx form): read independently of
// PROJ, so that the library's result can be checked to the millimetre.
struct Gtx {
  double lat0 = 0, lon0 = 0, dlat = 0, dlon = 0;
  std::int32_t rows = 0, cols = 0;
  std::vector<float> values;

  static double be_double(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  static std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  }
  bool load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 40) return false;
    lat0 = be_double(&bytes[0]);
    lon0 = be_double(&bytes[8]);
    dlat = be_double(&bytes[16]);
    dlon = be_double(&bytes[24]);
    rows = static_cast<std::int32_t>(be32(&bytes[32]));
    cols = static_cast<std::int32_t>(be32(&bytes[36]));
    if (bytes.size() < 40 + std::size_t(rows) * std::size_t(cols) * 4) return false;
    values.resize(std::size_t(rows) * std::size_t(cols));
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::uint32_t bits = be32(&bytes[40 + 4 * i]);
      std::memcpy(&values[i], &bits, 4);
    }
    return true;
  }
  double node(int row, int col) const {
    col = ((col % cols) + cols) % cols;
    return values[std::size_t(row) * std::size_t(cols) + std::size_t(col)];
  }
  // Bilinear between the four surrounding nodes.
  double at(double lon, double lat) const {
    double x = (lon - lon0) / dlon;
    while (x < 0) x += 360.0 / dlon;
    const double y = (lat - lat0) / dlat;
    const int c = static_cast<int>(std::floor(x)), r = static_cast<int>(std::floor(y));
    const double fx = x - c, fy = y - r;
    const int r1 = std::min(r + 1, rows - 1);
    return (node(r, c) * (1 - fx) + node(r, c + 1) * fx) * (1 - fy) +
           (node(r1, c) * (1 - fx) + node(r1, c + 1) * fx) * fy;
  }
};

// Catches a wrong grid, sign, multiplier or unit conversion: the undulation
// at the equator and Greenwich is 17.16 m, and at published test points of
// the model PROJ's bilinear values lie within 6 cm of the model's harmonic
// synthesis (the grid's interpolation error at 15').
TEST_F(Egm96, MatchesPublishedValues) {
  double n = 0.0;
  ASSERT_EQ(call(handle, 0.0, 0.0, &n), 1);
  EXPECT_NEAR(n, 17.16, 0.01);
  struct Case {
    double lat, lon, undulation;
  } published[] = {
      {38.6281550, 269.7791550, -31.628}, {-14.6212170, 305.0211140, -2.969}, {46.8743190, 102.4487290, -43.575},
      {-23.6174460, 133.8747120, 15.871}, {38.6254730, 359.9995000, 50.066},  {-0.4667440, 0.0023000, 17.329},
  };
  for (const Case& c : published) {
    const double lon = c.lon > 180.0 ? c.lon - 360.0 : c.lon;
    ASSERT_EQ(call(handle, lon, c.lat, &n), 1);
    EXPECT_NEAR(n, c.undulation, 0.06) << c.lat << ", " << lon;
  }
}

// Catches an interpolation or grid misread to the centimetre: the library's
// value equals the bilinear value of the published grid file itself.
TEST_F(Egm96, MatchesTheGridFileToAMillimetre) {
  const std::string path = vgtest::proj_data() + "/egm96_15.gtx";
  Gtx grid;
  if (!grid.load(path)) GTEST_SKIP() << "no .gtx form of the EGM96 grid in " << vgtest::proj_data();
  const double places[][2] = {{0.0, 0.0},          {-90.2208, 38.62816}, {102.44873, 46.87432}, {133.87471, -23.61745},
                              {-0.0005, 38.62547}, {10.1234, 53.5511},   {-73.9857, 40.7484},   {147.0, -42.5},
                              {86.925, 27.9881}};
  for (const auto& p : places) {
    double n = 0.0;
    ASSERT_EQ(call(handle, p[0], p[1], &n), 1);
    EXPECT_NEAR(n, grid.at(p[0], p[1]), 1e-3) << p[0] << ", " << p[1];
  }
}

// Catches bounds that are off by the edge, and non-finite input reaching PROJ.
TEST_F(Egm96, AcceptsTheBoundsAndRefusesBeyond) {
  const double accepted[][2] = {{-180, 0}, {180, 0}, {0, -90}, {0, 90}, {180, 90}};
  for (const auto& p : accepted) {
    double n = nan;
    EXPECT_EQ(call(handle, p[0], p[1], &n), 1) << p[0] << ", " << p[1];
    EXPECT_TRUE(std::isfinite(n));
  }
  const double refused[][2] = {{180.5, 0}, {0, -90.5}, {nan, 0}, {0, nan}, {inf, 0}, {0, -inf}};
  for (const auto& p : refused) {
    double n = 7.0;
    std::string error;
    EXPECT_EQ(call(handle, p[0], p[1], &n, &error), 0);
    EXPECT_TRUE(is_message(error, "EGM96 requires WGS84 longitude/latitude degrees")) << error;
    EXPECT_EQ(n, 7.0);
  }
}

// Catches a null check that is missing or out of order.
TEST_F(Egm96, RefusesNullHandleOrOutput) {
  std::string error;
  EXPECT_EQ(call(nullptr, 0, 0, nullptr, &error), 0);
  EXPECT_EQ(error, "Invalid handle or output pointer");
  EXPECT_EQ(call(handle, nan, 0, nullptr, &error), 0);
  EXPECT_TRUE(is_message(error, "Invalid handle or output pointer")) << error;
}

// Catches a pipeline made per call (or twice), or one that depends on the
// handle's CRSs.
TEST_F(Egm96, OnePipelinePerHandleWhateverItsCrs) {
  double first = 0.0, second = 0.0;
  ASSERT_EQ(call(handle, 10.0, 50.0, &first), 1);
  PJ* pipeline = handle->egm96;
  ASSERT_NE(pipeline, nullptr);
  ASSERT_EQ(call(handle, 10.0, 50.0, &second), 1);
  EXPECT_EQ(handle->egm96, pipeline);
  EXPECT_EQ(first, second);

  vgtest::Handle projected = vgtest::make(32632, 32633);
  ASSERT_NE(projected, nullptr);
  EXPECT_EQ(projected->egm96, nullptr);  // not made before it is asked for
  double other = 0.0;
  ASSERT_EQ(call(projected.get(), 10.0, 50.0, &other), 1);
  EXPECT_EQ(other, first);
}

// Catches a failed creation being kept (or the grid being looked for
// anywhere but the handle's directory): without the grid the call fails
// with PROJ's reason, and once the grid appears the next call succeeds.
// PROJ defers opening a grid name that any context of the process opened
// before, so the missing grid may show at the first point rather than at
// creation; the warm-up below makes that the case here, and the outcome must
// not differ.
TEST(Egm96Grid, MissingGridFailsAndALaterCallRetries) {
  {
    vgtest::Handle warm = vgtest::make(4326, 4978);
    double n = 0.0;
    char error[256];
    ASSERT_EQ(vg_egm96_undulation(warm.get(), 0.0, 0.0, &n, error, sizeof error), 1) << error;
  }
  const std::string dir = vgtest::make_dir("late_grid", {"proj.db"});
  vgtest::Handle handle = vgtest::make(4326, 32632, dir);
  ASSERT_NE(handle, nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    double n = 7.0;
    char error[256];
    EXPECT_EQ(vg_egm96_undulation(handle.get(), 10.0, 50.0, &n, error, sizeof error), 0);
    const std::string prefix = "Required EGM96 grid is unavailable: ";
    EXPECT_EQ(std::string(error).compare(0, prefix.size(), prefix), 0) << error;
    EXPECT_GT(std::strlen(error), prefix.size());
    EXPECT_EQ(n, 7.0);
    EXPECT_EQ(handle->egm96, nullptr);
  }
  const bool linked = vgtest::link_into(dir, "egm96_15.gtx") || vgtest::link_into(dir, "us_nga_egm96_15.tif");
  ASSERT_TRUE(linked);
  double n = 0.0;
  char error[256];
  EXPECT_EQ(vg_egm96_undulation(handle.get(), 0.0, 0.0, &n, error, sizeof error), 1) << error;
  EXPECT_STREQ(error, "");
  EXPECT_NEAR(n, 17.16, 0.01);
}

}  // namespace
