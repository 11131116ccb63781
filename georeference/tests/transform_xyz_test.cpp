// vg_transform_xyz and the area-of-use test, against real PROJ operations.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "transform.hpp"
#include "vorda/georeference.h"

namespace {

using vgtest::is_message;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

class TransformXyz : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    geo_utm = vgtest::make(4326, 32632).release();
    utm_geo = vgtest::make(32632, 4326).release();
    geo_ecef = vgtest::make(4326, 4978).release();
    ecef_geo = vgtest::make(4978, 4326).release();
  }
  static void TearDownTestSuite() {
    for (Transform* h : {geo_utm, utm_geo, geo_ecef, ecef_geo}) vg_destroy(h);
  }
  void SetUp() override { ASSERT_TRUE(geo_utm && utm_geo && geo_ecef && ecef_geo); }

  struct Result {
    int status;
    double x, y, z;
    std::string error;
  };
  static Result run(Transform* h, double x, double y, double z) {
    Result r{0, 0.0, 0.0, 0.0, {}};
    char error[256] = "unset";
    r.status = vg_transform_xyz(h, x, y, z, &r.x, &r.y, &r.z, error, sizeof error);
    r.error = error;
    return r;
  }

  static inline Transform* geo_utm = nullptr;
  static inline Transform* utm_geo = nullptr;
  static inline Transform* geo_ecef = nullptr;
  static inline Transform* ecef_geo = nullptr;
};

// Catches a test that runs out of order, a wrong message, or an output that
// is written on a refusal.
TEST_F(TransformXyz, RefusesInOrderAndLeavesOutputsUntouched) {
  enum Out { all, no_x, no_y, no_z };
  struct Case {
    const char* what;
    Transform* handle;
    double x, y, z;
    Out out;
    const char* message;
    const char* proj_text = "";  // what PROJ adds to the message
  } cases[] = {
      {"null handle", nullptr, 9, 45, 0, all, "Invalid handle or output pointer"},
      {"null out_x", geo_utm, 9, 45, 0, no_x, "Invalid handle or output pointer"},
      {"null out_y", geo_utm, 9, 45, 0, no_y, "Invalid handle or output pointer"},
      {"null out_z before NaN", geo_utm, nan, 45, 0, no_z, "Invalid handle or output pointer"},
      {"NaN x", geo_utm, nan, 45, 0, all, "Coordinates must be finite"},
      {"infinite y", geo_utm, 9, -inf, 0, all, "Coordinates must be finite"},
      {"NaN z on a 2-D CRS", geo_utm, 9, 45, nan, all, "Coordinates must be finite"},
      {"infinite z before domain", geo_utm, 400, 45, inf, all, "Coordinates must be finite"},
      {"longitude 180.001", geo_utm, 180.001, 0, 0, all, "Geographic coordinate outside longitude/latitude domain"},
      {"latitude -90.001", geo_utm, 0, -90.001, 0, all, "Geographic coordinate outside longitude/latitude domain"},
      {"domain before area", geo_utm, -190, 95, 0, all, "Geographic coordinate outside longitude/latitude domain"},
      {"projected input has no domain test", utm_geo, 5e7, 0, 0, all, "Input is outside the source CRS area of use",
       "Point outside of projection domain"},
      {"projection does not invert there", utm_geo, 500000, 1e8, 0, all, "Input is outside the source CRS area of use"},
      {"outside the projection's domain", geo_utm, 99, 0, 0, all, "Coordinate operation failed",
       "Point outside of projection domain"},
      {"outside the UTM zone", geo_utm, 30, 50, 0, all, "Output is outside the target CRS area of use"},
  };
  for (const Case& c : cases) {
    double x = 7.0, y = 7.0, z = 7.0;
    char error[256] = "unset";
    const int status =
        vg_transform_xyz(c.handle, c.x, c.y, c.z, c.out == no_x ? nullptr : &x, c.out == no_y ? nullptr : &y,
                         c.out == no_z ? nullptr : &z, error, sizeof error);
    EXPECT_EQ(status, 0) << c.what;
    if (c.handle == nullptr) {
      EXPECT_STREQ(error, c.message) << c.what;
    } else {
      EXPECT_TRUE(is_message(error, c.message, c.proj_text)) << c.what << ": " << error;
    }
    EXPECT_EQ(x, 7.0) << c.what;
    EXPECT_EQ(y, 7.0) << c.what;
    EXPECT_EQ(z, 7.0) << c.what;
  }
  // A refusal leaves the handle working.
  EXPECT_EQ(run(geo_utm, 9, 45, 0).status, 1);
}

// Catches the domain limits being applied without the 1e-12 rad slack or
// to the wrong axis.
TEST_F(TransformXyz, GeographicDomainIncludesItsBounds) {
  for (const auto& p : {std::pair{180.0, 0.0}, std::pair{-180.0, 0.0}, std::pair{0.0, 90.0}, std::pair{0.0, -90.0}}) {
    const Result r = run(geo_ecef, p.first, p.second, 0.0);
    EXPECT_EQ(r.status, 1) << p.first << ", " << p.second << ": " << r.error;
  }
}

// Catches a wrong operation, axis order or unit: forward values that UTM
// tables give to the millimetre.
TEST_F(TransformXyz, UtmForwardMatchesKnownValues) {
  struct Case {
    double lon, lat, easting, northing;
  } cases[] = {
      {9.0, 0.0, 500000.0, 0.0},
      {9.0, 45.0, 500000.0, 4982950.400},
      {6.0, 0.0, 166021.443, 0.0},
  };
  for (const Case& c : cases) {
    const Result r = run(geo_utm, c.lon, c.lat, 0.0);
    ASSERT_EQ(r.status, 1) << r.error;
    EXPECT_STREQ(r.error.c_str(), "");
    EXPECT_NEAR(r.x, c.easting, 1e-3);
    EXPECT_NEAR(r.y, c.northing, 1e-3);
  }
}

// Catches a lossy or mismatched pair of operations: 4326 -> 32632 -> 4326
// comes back to well under PROJ's own accuracy for the projection (0.1 mm).
TEST_F(TransformXyz, RoundTripThroughUtm) {
  for (double lon = 6.25; lon < 12.0; lon += 0.5) {
    for (double lat = 0.5; lat < 84.0; lat += 7.5) {
      const Result there = run(geo_utm, lon, lat, 12.5);
      ASSERT_EQ(there.status, 1) << lon << ", " << lat << ": " << there.error;
      const Result back = run(utm_geo, there.x, there.y, there.z);
      ASSERT_EQ(back.status, 1) << lon << ", " << lat << ": " << back.error;
      EXPECT_NEAR(back.x, lon, 1e-9);
      EXPECT_NEAR(back.y, lat, 1e-9);
      EXPECT_EQ(back.z, 12.5);
    }
  }
}

// Catches a wrong ellipsoid or axis mapping in the geocentric conversion,
// and a lossy inverse.
TEST_F(TransformXyz, RoundTripThroughGeocentric) {
  const Result equator = run(geo_ecef, 0.0, 0.0, 0.0);
  ASSERT_EQ(equator.status, 1) << equator.error;
  EXPECT_NEAR(equator.x, 6378137.0, 1e-6);
  EXPECT_NEAR(equator.y, 0.0, 1e-6);
  EXPECT_NEAR(equator.z, 0.0, 1e-6);
  const Result east = run(geo_ecef, 90.0, 0.0, 100.0);
  EXPECT_NEAR(east.y, 6378237.0, 1e-6);
  const Result pole = run(geo_ecef, 0.0, 90.0, 0.0);
  EXPECT_NEAR(pole.z, 6356752.314245, 1e-6);

  for (double lon = -179.5; lon < 180.0; lon += 29.75) {
    for (double lat = -89.5; lat < 90.0; lat += 14.9) {
      const Result there = run(geo_ecef, lon, lat, 250.0);
      ASSERT_EQ(there.status, 1) << there.error;
      const Result back = run(ecef_geo, there.x, there.y, there.z);
      ASSERT_EQ(back.status, 1) << back.error;
      EXPECT_NEAR(back.x, lon, 1e-9);
      EXPECT_NEAR(back.y, lat, 1e-9);
      EXPECT_NEAR(back.z, 250.0, 1e-6);
    }
  }
}

// Catches outputs read back after being written, so that aliasing the
// caller's inputs would corrupt the result.
TEST_F(TransformXyz, OutputsMayAliasInputs) {
  double x = 9.0, y = 45.0, z = 3.0;
  char error[32];
  ASSERT_EQ(vg_transform_xyz(geo_utm, x, y, z, &x, &y, &z, error, sizeof error), 1) << error;
  EXPECT_NEAR(x, 500000.0, 1e-3);
  EXPECT_NEAR(y, 4982950.400, 1e-3);
  EXPECT_EQ(z, 3.0);
}

// Catches an area test that ignores areas across the antimeridian (Fiji:
// west 176.81, east -178.15).
TEST(TransformArea, AreaAcrossTheAntimeridian) {
  vgtest::Handle fiji = vgtest::make(4720, 3460);
  ASSERT_NE(fiji, nullptr);
  struct Case {
    double lon, lat;
    bool accepted;
  } cases[] = {
      {178.0, -17.0, true}, {-179.0, -17.0, true},  {180.0, -17.0, true},
      {0.0, -17.0, false},  {-178.1, -17.0, false}, {176.0, -17.0, false},
  };
  for (const Case& c : cases) {
    double x = 7.0, y = 7.0, z = 7.0;
    char error[128];
    const int status = vg_transform_xyz(fiji.get(), c.lon, c.lat, 0.0, &x, &y, &z, error, sizeof error);
    EXPECT_EQ(status, c.accepted ? 1 : 0) << c.lon << ": " << error;
    if (!c.accepted) {
      EXPECT_TRUE(is_message(error, "Input is outside the source CRS area of use")) << error;
    }
  }
}

// Catches the prime meridian or the angular unit being left out of the
// area test: NTF (Paris) counts grads from Paris; -6 grads there is 3.06 W
// of Greenwich and inside France, but -5.4 degrees without the shift is not.
TEST(TransformArea, PrimeMeridianAndGradsEnterTheAreaTest) {
  vgtest::Handle paris = vgtest::make(4807, 4275);
  ASSERT_NE(paris, nullptr);
  EXPECT_NEAR(paris->source.prime_meridian, 2.33722917, 1e-8);
  EXPECT_NEAR(paris->source.geographic_unit, 3.141592653589793 / 200.0, 1e-15);
  double x = -6.0, y = 52.0, z = 0.0;
  char error[128];
  ASSERT_EQ(vg_transform_xyz(paris.get(), x, y, z, &x, &y, &z, error, sizeof error), 1) << error;
  EXPECT_NEAR(x, -3.062770833, 1e-8);
  EXPECT_NEAR(y, 46.8, 1e-8);
}

// Catches mistakes in the bound margin, the wrap and the sanity bounds of
// `inside`, on a real geographic record with its area replaced.
TEST(Inside, MarginsWrapAndSanityBounds) {
  vgtest::Handle handle = vgtest::make(4326, 4978);
  ASSERT_NE(handle, nullptr);
  using vorda::georeference::Crs;
  using vorda::georeference::inside;
  auto with_area = [&](double west, double south, double east, double north) {
    Crs crs = handle->source;  // shares its PJ objects; only the bounds differ
    crs.sure = {};             // no sure area: it was found for the real bounds
    crs.west = west;
    crs.south = south;
    crs.east = east;
    crs.north = north;
    return crs;
  };
  const Crs box = with_area(-10.0, -5.0, 10.0, 5.0);
  const Crs across = with_area(170.0, -5.0, -170.0, 5.0);
  const Crs world = with_area(-180.0, -90.0, 180.0, 90.0);
  struct Case {
    const Crs* crs;
    double lon, lat;
    bool expected;
  } cases[] = {
      {&box, 10.0, 0.0, true},           {&box, 10.0 + 0.5e-8, 0.0, true}, {&box, 10.0 + 3e-8, 0.0, false},
      {&box, -10.0 - 0.5e-8, 0.0, true}, {&box, 0.0, -5.0 - 0.5e-8, true}, {&box, 0.0, 5.0 + 3e-8, false},
      {&across, 175.0, 0.0, true},       {&across, -175.0, 0.0, true},     {&across, 0.0, 0.0, false},
      {&across, 190.0, 0.0, true},                                  // wraps to -170
      {&across, -160.0, 0.0, false},     {&box, 365.0, 0.0, true},  // wraps to 5
      {&world, 540.0, 0.0, true},        {&world, 540.5, 0.0, false},      {&world, -540.5, 0.0, false},
      {&world, 0.0, 90.0, true},         {&world, 0.0, 90.0000001, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inside(*c.crs, proj_coord(c.lon, c.lat, 0.0, 0.0)), c.expected) << c.lon << ", " << c.lat;
  }
}

}  // namespace

namespace {

// Catches a sure area that lets through a point the exact area test refuses
// (or the reverse): 10^6 points on and just around the border of every sure
// grid, where a cell marked sure meets one that is not, and around the inner
// and outer sphere of the geocentric shell, on CRSs of every kind and shape
// of area (UTM zones reaching the pole, an Albers area, an area across the
// antimeridian, the world).
TEST(Inside, SureAreasNeverDecideOtherwise) {
  using vorda::georeference::Crs;
  using vorda::georeference::kSureCells;
  const int pairs[][2] = {{25832, 4326}, {32632, 23031}, {3577, 4326}, {4269, 4326}, {2193, 4167}, {4326, 4978}};
  struct Record {
    const Crs* crs;
    std::vector<std::array<int, 3>> border;  // cell column, row, and the side (0..3) with no mark beyond
  };
  std::vector<Record> records;
  std::vector<vgtest::Handle> handles;
  const auto marked = [](const Crs& crs, int i, int j) {
    return i >= 0 && j >= 0 && i < kSureCells && j < kSureCells && crs.sure.cells[j * kSureCells + i] != 0;
  };
  for (const auto& p : pairs) {
    handles.push_back(vgtest::make(p[0], p[1], vgtest::db_only_dir()));
    ASSERT_NE(handles.back(), nullptr) << p[0] << " -> " << p[1];
    for (const Crs* crs : {&handles.back()->source, &handles.back()->target}) {
      Record record{crs, {}};
      const int step[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
      for (int j = 0; j < kSureCells; ++j) {
        for (int i = 0; i < kSureCells; ++i) {
          for (int side = 0; side < 4 && marked(*crs, i, j); ++side) {
            if (!marked(*crs, i + step[side][0], j + step[side][1])) record.border.push_back({i, j, side});
          }
        }
      }
      if (crs->kind == vorda::georeference::Geocentric) {
        ASSERT_GT(crs->sure_shell[1], 0.0);
      } else {
        ASSERT_FALSE(record.border.empty()) << p[0] << " -> " << p[1];
      }
      records.push_back(record);
    }
  }
  std::uint64_t state = 12345;
  auto uniform = [&state] {  // 0 .. 1, a fixed sequence
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  constexpr int kPoints = 1000000;
  int differences = 0, fast = 0;
  for (int n = 0; n < kPoints; ++n) {
    const Record& record = records[n % records.size()];
    const Crs& crs = *record.crs;
    // Pushed off the border by up to a whole cell (or a tenth of the shell's
    // inner radius), at scales from 1e-12 up, either way.
    const double along = uniform(), push = std::pow(10.0, -12.0 + 12.0 * uniform()) * (uniform() < 0.5 ? -1 : 1);
    double x = 0.0, y = 0.0, z = 0.0;
    if (crs.kind == vorda::georeference::Geocentric) {
      const double lon = (uniform() * 2.0 - 1.0) * 3.141592653589793, lat = std::asin(uniform() * 2.0 - 1.0);
      const double r = std::sqrt(crs.sure_shell[n / records.size() % 2]) * (1.0 + 0.1 * push);
      x = r * std::cos(lat) * std::cos(lon), y = r * std::cos(lat) * std::sin(lon), z = r * std::sin(lat);
    } else {
      const auto& cell = record.border[static_cast<std::size_t>(uniform() * record.border.size())];
      const double w = 1.0 / crs.sure.cells_per_unit[0], h = 1.0 / crs.sure.cells_per_unit[1];
      const double x0 = crs.sure.min[0] + w * cell[0], y0 = crs.sure.min[1] + h * cell[1];
      switch (cell[2]) {
        case 0:
          x = x0 + push * w, y = y0 + along * h;
          break;
        case 1:
          x = x0 + w + push * w, y = y0 + along * h;
          break;
        case 2:
          x = x0 + along * w, y = y0 + push * h;
          break;
        default:
          x = x0 + along * w, y = y0 + h + push * h;
          break;
      }
    }
    const PJ_COORD p = proj_coord(x, y, z, 0.0);
    const bool quick = vorda::georeference::inside(crs, p);
    if (quick != vorda::georeference::inside_exact(crs, p)) ++differences;
    fast += vorda::georeference::sure_inside(crs, x, y, z);
  }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(fast, kPoints / 4);  // the points do reach into the sure areas
}

// Catches any fast path of vg_transform_xyz (sure cells of either end, the
// candidate taken from the sure cell, the target test skipped for a cell's
// image) that decides a point otherwise than the exact path: each pair runs
// on two handles, one as made and one stripped of every fast structure, and
// each of 10^6 points must come out of both the same (status, text and bit
// for bit). The points lie around the border of the source's sure cells, of
// the cells whose image is sure, and anywhere over the grid, at heights up
// to and just beyond the one the images were checked for, with a few that
// are not finite.
TEST(FastPaths, DecideAsTheExactPath) {
  using vorda::georeference::kCellCount;
  using vorda::georeference::kSureCells;
  struct Pair {
    int source, target;
    bool grids;   // the installed data (with its grids) rather than proj.db alone
    bool images;  // cells of sure image are expected (not from a geocentric end, nor
                  // from world-sized cells into a narrow target area)
  } pairs[] = {{25832, 4326, false, true},  {3577, 4326, false, true},  {4269, 4326, false, true},
               {4269, 4326, true, true},    {4326, 4978, false, false}, {4978, 4326, false, false},
               {2193, 4167, false, true},   {4230, 4326, true, true},   {23031, 4326, true, true},
               {4326, 32632, false, false}, {4807, 4275, false, true}};
  std::uint64_t state = 4242;
  auto uniform = [&state] {  // 0 .. 1, a fixed sequence
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  constexpr int kPointsPerPair = 100000;
  for (const Pair& pair : pairs) {
    const std::string dir = pair.grids ? vgtest::proj_data() : vgtest::db_only_dir();
    vgtest::Handle fast = vgtest::make(pair.source, pair.target, dir);
    vgtest::Handle exact = vgtest::make(pair.source, pair.target, dir);
    ASSERT_NE(fast, nullptr);
    ASSERT_NE(exact, nullptr);
    for (vorda::georeference::Crs* crs : {&exact->source, &exact->target}) {
      crs->sure = {};
      crs->sure_shell[0] = crs->sure_shell[1] = 0.0;
    }
    std::memset(exact->image_sure, 0, sizeof exact->image_sure);
    std::int32_t* cells = exact->candidates.cells;  // given back before the handle goes
    exact->candidates.cells = nullptr;
    exact->candidates.on_sure_grid = false;

    // Sure cells (of the source grid) and cells of sure image (candidate
    // cells) with a neighbour that is not, and the side towards it.
    const vorda::georeference::Crs& source = fast->source;
    const auto sure = [&](int i, int j) {
      return i >= 0 && j >= 0 && i < kSureCells && j < kSureCells && source.sure.cells[j * kSureCells + i] != 0;
    };
    const auto image = [&](int i, int j) {
      return i >= 0 && j >= 0 && i < kCellCount && j < kCellCount && fast->image_sure[j * kCellCount + i] != 0;
    };
    const int step[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    std::vector<std::array<int, 3>> sure_border, image_border;
    for (int j = 0; j < kSureCells; ++j) {
      for (int i = 0; i < kSureCells; ++i) {
        for (int side = 0; side < 4; ++side) {
          if (sure(i, j) && !sure(i + step[side][0], j + step[side][1])) sure_border.push_back({i, j, side});
          if (i < kCellCount && j < kCellCount && image(i, j) && !image(i + step[side][0], j + step[side][1])) {
            image_border.push_back({i, j, side});
          }
        }
      }
    }
    const bool geocentric = source.kind == vorda::georeference::Geocentric;
    const double cell_w = geocentric ? 0.0 : 1.0 / source.sure.cells_per_unit[0];
    const double cell_h = geocentric ? 0.0 : 1.0 / source.sure.cells_per_unit[1];
    // A point on one side of a cell of the given size, pushed off it by up
    // to a whole cell at scales from 1e-12 up, either way.
    const auto near_side = [&](const std::array<int, 3>& c, double w, double h, double& x, double& y) {
      const double along = uniform(), push = std::pow(10.0, -12.0 + 12.0 * uniform()) * (uniform() < 0.5 ? -1 : 1);
      const double x0 = source.sure.min[0] + w * c[0], y0 = source.sure.min[1] + h * c[1];
      const double sides[4][2] = {{x0 + push * w, y0 + along * h},
                                  {x0 + w + push * w, y0 + along * h},
                                  {x0 + along * w, y0 + push * h},
                                  {x0 + along * w, y0 + h + push * h}};
      x = sides[c[2]][0], y = sides[c[2]][1];
    };
    int differences = 0, sure_points = 0, image_points = 0;
    for (int n = 0; n < kPointsPerPair; ++n) {
      double x = 0.0, y = 0.0, z = 0.0;
      const int kind = n % 3;
      if (geocentric) {
        const double lon = (uniform() * 2.0 - 1.0) * 3.141592653589793, lat = std::asin(uniform() * 2.0 - 1.0);
        const double r = kind == 2 ? uniform() * 1.0e7
                                   : std::sqrt(fast->source.sure_shell[kind]) *
                                         (1.0 + std::pow(10.0, -12.0 + 11.0 * uniform()) * (uniform() < 0.5 ? -1 : 1));
        x = r * std::cos(lat) * std::cos(lon), y = r * std::cos(lat) * std::sin(lon), z = r * std::sin(lat);
      } else {
        if (kind == 0 && !sure_border.empty()) {
          near_side(sure_border[static_cast<std::size_t>(uniform() * sure_border.size())], cell_w, cell_h, x, y);
        } else if (kind == 1 && !image_border.empty()) {
          near_side(image_border[static_cast<std::size_t>(uniform() * image_border.size())], 2 * cell_w, 2 * cell_h, x,
                    y);
        } else {
          x = source.sure.min[0] + cell_w * kSureCells * (1.2 * uniform() - 0.1);
          y = source.sure.min[1] + cell_h * kSureCells * (1.2 * uniform() - 0.1);
        }
        const double h = vorda::georeference::kImageHeight;
        const double heights[5] = {0.0, h * (2.0 * uniform() - 1.0), h * (1.0 - 1e-12), -h * (1.0 + 1e-12),
                                   1.0e6 * (2.0 * uniform() - 1.0)};
        z = heights[(n / 3) % 5];
      }
      if (n % 1009 == 0) z = std::numeric_limits<double>::quiet_NaN();
      double a[3] = {7.0, 7.0, 7.0}, b[3] = {7.0, 7.0, 7.0};
      char error_a[256] = "", error_b[256] = "";
      const int status_a = vg_transform_xyz(fast.get(), x, y, z, &a[0], &a[1], &a[2], error_a, sizeof error_a);
      const int status_b = vg_transform_xyz(exact.get(), x, y, z, &b[0], &b[1], &b[2], error_b, sizeof error_b);
      const std::int32_t cell = std::isfinite(z) ? vorda::georeference::sure_cell(source, x, y, z) : -1;
      sure_points += cell >= 0;
      image_points += cell >= 0 && !geocentric && vorda::georeference::image_sure(*fast, cell, z);
      if (status_a != status_b || std::strcmp(error_a, error_b) != 0 || std::memcmp(a, b, sizeof a) != 0) {
        if (++differences <= 5) {
          ADD_FAILURE() << pair.source << " -> " << pair.target << " at " << x << ", " << y << ", " << z << ": "
                        << status_a << " '" << error_a << "' vs " << status_b << " '" << error_b << "'";
        }
      }
    }
    exact->candidates.cells = cells;
    EXPECT_EQ(differences, 0) << pair.source << " -> " << pair.target;
    EXPECT_GT(sure_points, kPointsPerPair / 4) << pair.source << " -> " << pair.target;
    if (pair.images) {
      EXPECT_GT(image_points, kPointsPerPair / 10) << pair.source << " -> " << pair.target;
    }
  }
}

}  // namespace
