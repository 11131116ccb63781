// vg_crs_info, vg_axis_info and vg_operation_info on real handles.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vorda/georeference.h"

namespace {

constexpr double degree = 0.017453292519943295;

class Queries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    geo_utm = vgtest::make(4326, 32632).release();
    geo3d_ecef = vgtest::make(4979, 4978).release();
  }
  static void TearDownTestSuite() {
    vg_destroy(geo_utm);
    vg_destroy(geo3d_ecef);
  }
  void SetUp() override { ASSERT_TRUE(geo_utm && geo3d_ecef); }
  static inline Transform* geo_utm = nullptr;
  static inline Transform* geo3d_ecef = nullptr;
};

// Catches a wrong record behind the selector, a wrong kind or unit, or a
// third unit that is not 1.0 on a two-axis CRS.
TEST_F(Queries, CrsInfoReportsBothEnds) {
  struct Case {
    Transform* handle;
    unsigned which;
    int kind, axes;
    double units[3];
    double area[4];
    const char* name_start;
  } cases[] = {
      {geo_utm, 0, VG_CRS_GEOGRAPHIC, 2, {degree, degree, 1.0}, {-180, -90, 180, 90}, "WGS 84"},
      {geo_utm, 1, VG_CRS_PROJECTED, 2, {1.0, 1.0, 1.0}, {6, 0, 12, 84}, "WGS 84 / UTM zone 32N"},
      {geo3d_ecef, 0, VG_CRS_GEOGRAPHIC, 3, {degree, degree, 1.0}, {-180, -90, 180, 90}, "WGS 84"},
      {geo3d_ecef, 1, VG_CRS_GEOCENTRIC, 3, {1.0, 1.0, 1.0}, {-180, -90, 180, 90}, "WGS 84"},
  };
  for (const Case& c : cases) {
    int kind = -1, axes = -1;
    double units[3] = {-1, -1, -1}, area[4] = {-1, -1, -1, -1};
    char name[128] = "unset";
    ASSERT_EQ(vg_crs_info(c.handle, c.which, &kind, &axes, units, area, name, sizeof name), 1);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(axes, c.axes);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(units[i], c.units[i]) << i;
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(area[i], c.area[i]) << i;
    EXPECT_EQ(std::strncmp(name, c.name_start, std::strlen(c.name_start)), 0) << name;
  }
}

// Catches a selector compared as signed, or outputs written before the
// range test.
TEST_F(Queries, OutOfRangeWritesNothing) {
  for (unsigned which : {2u, static_cast<unsigned>(-1)}) {
    int kind = -7;
    double unit = -7.0;
    char text[8] = "unset";
    EXPECT_EQ(vg_crs_info(geo_utm, which, &kind, &kind, nullptr, nullptr, text, sizeof text), 0);
    EXPECT_EQ(vg_axis_info(geo_utm, which, 0, &unit, text, sizeof text, text, sizeof text), 0);
    EXPECT_EQ(kind, -7);
    EXPECT_EQ(unit, -7.0);
    EXPECT_STREQ(text, "unset");
  }
  EXPECT_EQ(vg_crs_info(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(vg_axis_info(nullptr, 0, 0, nullptr, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(vg_operation_info(nullptr, nullptr, 0, nullptr), 0);
  // Axis past the count, 2 on a two-axis CRS, and negative.
  for (int axis : {2, 3, -1}) {
    double unit = -7.0;
    EXPECT_EQ(vg_axis_info(geo_utm, 0, axis, &unit, nullptr, 0, nullptr, 0), 0) << axis;
    EXPECT_EQ(unit, -7.0);
  }
  EXPECT_EQ(vg_axis_info(geo3d_ecef, 1, 3, nullptr, nullptr, 0, nullptr, 0), 0);
}

// Catches a crash on null outputs and name buffers that are overrun,
// written at size 0, or left without a NUL.
TEST_F(Queries, NameBuffersFollowTheTextRule) {
  EXPECT_EQ(vg_crs_info(geo_utm, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 64), 1);
  char name[12];
  std::memset(name, '#', sizeof name);
  EXPECT_EQ(vg_crs_info(geo_utm, 1, nullptr, nullptr, nullptr, nullptr, name, 0), 1);
  EXPECT_EQ(name[0], '#');
  EXPECT_EQ(vg_crs_info(geo_utm, 1, nullptr, nullptr, nullptr, nullptr, name, 7), 1);
  EXPECT_STREQ(name, "WGS 84");
  EXPECT_EQ(name[7], '#');
  char unit[4], direction[3];
  EXPECT_EQ(vg_axis_info(geo_utm, 1, 0, nullptr, unit, sizeof unit, direction, sizeof direction), 1);
  EXPECT_STREQ(unit, "met");
  EXPECT_STREQ(direction, "ea");
  EXPECT_EQ(vg_operation_info(geo_utm, name, 1, nullptr), 1);
  EXPECT_STREQ(name, "");
}

// Catches axes read from the stored CRS before normalization, or units
// taken from the cached record instead of PROJ.
TEST_F(Queries, AxisInfoGivesNormalizedAxes) {
  struct Case {
    Transform* handle;
    unsigned which;
    int axis;
    double factor;
    const char *unit, *direction;
  } cases[] = {
      {geo_utm, 0, 0, degree, "degree", "east"},       {geo_utm, 0, 1, degree, "degree", "north"},
      {geo_utm, 1, 0, 1.0, "metre", "east"},           {geo_utm, 1, 1, 1.0, "metre", "north"},
      {geo3d_ecef, 0, 2, 1.0, "metre", "up"},          {geo3d_ecef, 1, 0, 1.0, "metre", "geocentricX"},
      {geo3d_ecef, 1, 2, 1.0, "metre", "geocentricZ"},
  };
  for (const Case& c : cases) {
    double factor = -1.0;
    char unit[32] = "unset", direction[32] = "unset";
    ASSERT_EQ(vg_axis_info(c.handle, c.which, c.axis, &factor, unit, sizeof unit, direction, sizeof direction), 1);
    EXPECT_DOUBLE_EQ(factor, c.factor);
    EXPECT_STREQ(unit, c.unit);
    EXPECT_STREQ(direction, c.direction);
  }
}

// Catches the report not following the operation that PROJ applied: Fiji
// grid to WGS 84 has two candidate operations, so before any point the
// handle's operation has no single name, and after one PROJ names the one it
// used, with its accuracy.
TEST(OperationInfo, BeforeAndAfterATransformation) {
  vgtest::Handle fiji = vgtest::make(3460, 4326);
  ASSERT_NE(fiji, nullptr);
  char before[160] = "unset";
  double accuracy_before = 0.0;
  ASSERT_EQ(vg_operation_info(fiji.get(), before, sizeof before, &accuracy_before), 1);

  double x = 2000000.0, y = 4000000.0, z = 0.0;
  char error[128];
  ASSERT_EQ(vg_transform_xyz(fiji.get(), x, y, z, &x, &y, &z, error, sizeof error), 1) << error;
  char after[160] = "unset";
  double accuracy_after = 0.0;
  ASSERT_EQ(vg_operation_info(fiji.get(), after, sizeof after, &accuracy_after), 1);
  EXPECT_STRNE(before, after);
  EXPECT_NE(std::strstr(after, "Fiji 1986 to WGS 84"), nullptr) << after;
  EXPECT_GT(accuracy_after, 0.0);

  // A single-operation handle reports that operation from the start.
  vgtest::Handle utm = vgtest::make(4326, 32632);
  ASSERT_NE(utm, nullptr);
  char name[160];
  double accuracy = -2.0;
  ASSERT_EQ(vg_operation_info(utm.get(), name, sizeof name, &accuracy), 1);
  EXPECT_NE(std::strstr(name, "UTM zone 32N"), nullptr) << name;
  EXPECT_EQ(accuracy, 0.0);  // a conversion is exact
}

}  // namespace
