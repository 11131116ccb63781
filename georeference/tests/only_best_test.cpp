// "Only the best operation", per point: everyday pairs whose best operation
// needs no grid are created and transformed; a point whose best operation
// lacks its grid is refused, without falling back to a lesser one. Run
// against PROJ's real database and grids, in data directories made here.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <proj.h>

#include "strict.hpp"
#include "test_support.hpp"
#include "transform.hpp"
#include "vorda/georeference.h"

namespace {

using vgtest::is_message;

const std::string msg_failed = "Coordinate operation failed";
// What PROJ says when a point's best operation is refused: the library sets
// PROJ_ERR_COORD_TRANSFM_NO_OPERATION for it.
const std::string proj_no_operation = "No operation matching criteria found for coordinate";

// A PROJ pipeline written out by hand, on a quiet context of its own that
// searches `dir`: the independent computation to compare with.
struct Pipeline {
  PJ_CONTEXT* ctx = nullptr;
  PJ* pj = nullptr;
  Pipeline(const std::string& dir, const char* definition) {
    ctx = proj_context_create();
    proj_log_level(ctx, PJ_LOG_NONE);
    proj_log_func(ctx, nullptr, [](void*, int, const char*) {});
    const char* paths[1] = {dir.c_str()};
    proj_context_set_search_paths(ctx, 1, paths);
    proj_context_set_enable_network(ctx, 0);
    pj = proj_create(ctx, definition);
  }
  ~Pipeline() {
    proj_destroy(pj);
    proj_context_destroy(ctx);
  }
  PJ_COORD run(double x, double y, PJ_DIRECTION direction = PJ_FWD) const {
    return proj_trans(pj, direction, proj_coord(x, y, 0.0, 0.0));
  }
};

struct Point {
  int status;
  double x, y;
  std::string error, operation;
};

Point transform(Transform* handle, double x, double y) {
  Point p{0, 7.0, 7.0, {}, {}};
  double z = 7.0;
  char error[256] = "unset";
  char name[256] = "unset";
  p.status = vg_transform_xyz(handle, x, y, 0.0, &p.x, &p.y, &z, error, sizeof error);
  vg_operation_info(handle, name, sizeof name, nullptr);
  p.error = error;
  p.operation = name;
  return p;
}

bool names(const std::string& operation, const char* part) { return operation.find(part) != std::string::npos; }

// Catches the pairs being refused at creation because some candidate (not
// the best) lacks its grid; no test directory holds any of those grids.
TEST(OnlyBest, EverydayPairsAreCreated) {
  const std::pair<int, int> pairs[] = {{3577, 4326},   {4269, 4326}, {26918, 4326}, {4267, 4326},
                                       {31467, 25832}, {4314, 4258}, {27700, 4326}};
  for (const auto& [source, target] : pairs) {
    const vgtest::Outcome outcome = vgtest::try_create(source, target, vgtest::db_only_dir());
    EXPECT_EQ(outcome.result, 1) << source << " -> " << target << ": " << outcome.error;
  }
}

// Catches a pair refused because no candidate on the first list can run,
// and the list made again used alone: NAD27 <-> NAD83 has only grid
// operations, and without their grids is listed again, giving paths through
// WGS 84 by grid-free transformations. Those come after the first list's
// own candidates, so where a grid operation covers the point (the
// conterminous US, Alaska) it stays the best and the point is refused;
// only in Mexico, where none does, the path through WGS 84 applies.
TEST(OnlyBest, RetryListKeepsTheFirstListsCandidatesFirst) {
  for (const auto& [source, target] : {std::pair{4267, 4269}, std::pair{4269, 4267}}) {
    vgtest::Handle handle = vgtest::make(source, target, vgtest::db_only_dir());
    ASSERT_NE(handle, nullptr);
    for (const auto& [lon, lat] : {std::pair{-100.0, 40.0}, std::pair{-98.0, 39.0}, std::pair{-150.0, 62.0}}) {
      const Point p = transform(handle.get(), lon, lat);
      EXPECT_EQ(p.status, 0) << source << " at " << lon << ", " << lat << ": " << p.operation;
      EXPECT_TRUE(is_message(p.error, msg_failed, proj_no_operation)) << p.error;
    }
    const Point p = transform(handle.get(), -102.0, 22.0);
    ASSERT_EQ(p.status, 1) << p.error;
    EXPECT_TRUE(names(p.operation, "NAD27 to WGS 84 (3)")) << p.operation;
    EXPECT_TRUE(names(p.operation, "NAD83 to WGS 84 (1)")) << p.operation;
    EXPECT_GT(std::fabs(p.x + 102.0), 1e-5);  // a datum shift of some metres
    EXPECT_LT(std::fabs(p.x + 102.0), 1e-3);
  }
}

// Catches the offshore rule, the tie rule and geocentric ends deciding
// otherwise than PROJ 9.2 and later. ED50 in southern Norway lies in the
// offshore North Sea area (18) first and then in Norway's onshore one (7):
// an offshore candidate never displaces, so (18), met first, stays only if
// nothing else holds the point. ED50 in Portugal: (41) and (34) are as
// accurate, (34) has the smaller area. From EPSG:4978 each point chooses
// too, tested in degrees.
TEST(OnlyBest, OffshoreTieAndGeocentricRules) {
  struct Case {
    int source, target;
    double lon, lat;
    const char* best;
    bool transformed;
  } cases[] = {
      {4230, 4326, 10.0, 60.5, "ED50 to WGS 84 (7)", true},
      {4230, 4326, -8.5, 40.0, "ED50 to WGS 84 (34)", true},
      {4978, 23031, 1.0, 48.0, "ED50 to WGS 84 (17)", true},
      // Created now; in Great Britain the best (OSTN15) lacks its grid.
      {4978, 27700, -2.0, 53.0, "OSGB36 to WGS 84 (9)", false},
  };
  for (const Case& c : cases) {
    vgtest::Handle handle = vgtest::make(c.source, c.target, vgtest::db_only_dir());
    ASSERT_NE(handle, nullptr) << c.source << " -> " << c.target;
    double x = c.lon, y = c.lat, z = 0.0;
    if (c.source == 4978) {  // the point in X, Y, Z on the ellipsoid
      vgtest::Handle to_xyz = vgtest::make(4326, 4978, vgtest::db_only_dir());
      ASSERT_EQ(vg_transform_xyz(to_xyz.get(), c.lon, c.lat, 0.0, &x, &y, &z, nullptr, 0), 1);
    }
    double ox = 0.0, oy = 0.0, oz = 0.0;
    char error[256] = "unset";
    char name[256] = "unset";
    EXPECT_EQ(vg_transform_xyz(handle.get(), x, y, z, &ox, &oy, &oz, error, sizeof error), c.transformed ? 1 : 0)
        << error;
    vg_operation_info(handle.get(), name, sizeof name, nullptr);
    EXPECT_TRUE(names(name, c.best)) << c.source << " at " << c.lon << ", " << c.lat << ": " << name;
  }
}

// Catches a wrong candidate or wrong values where the best operation needs
// no grid: Australian Albers to WGS 84 is the inverse projection followed by
// a null transformation (GDA94 to WGS 84 (1)), which outranks the grid
// operation (3) of equal accuracy by coming first.
TEST(OnlyBest, AlbersToWgs84MatchesTheInverseProjection) {
  vgtest::Handle handle = vgtest::make(3577, 4326, vgtest::db_only_dir());
  ASSERT_NE(handle, nullptr);
  // A set to choose from per point names no operation before its first point.
  char name[64] = "unset";
  double accuracy = 0.0;
  ASSERT_EQ(vg_operation_info(handle.get(), name, sizeof name, &accuracy), 1);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(accuracy, -1.0);

  const Pipeline albers(vgtest::db_only_dir(),
                        "+proj=pipeline +step +inv +proj=aea +lat_0=0 +lon_0=132 +lat_1=-18 "
                        "+lat_2=-36 +x_0=0 +y_0=0 +ellps=GRS80 "
                        "+step +proj=unitconvert +xy_in=rad +xy_out=deg");
  ASSERT_NE(albers.pj, nullptr);
  for (double lon = 114.0; lon <= 153.0; lon += 3.0) {
    for (double lat = -42.0; lat <= -11.0; lat += 3.1) {
      const PJ_COORD projected = albers.run(lon, lat, PJ_INV);
      const Point p = transform(handle.get(), projected.xy.x, projected.xy.y);
      ASSERT_EQ(p.status, 1) << lon << ", " << lat << ": " << p.error;
      const PJ_COORD expected = albers.run(projected.xy.x, projected.xy.y);
      EXPECT_NEAR(p.x, expected.xy.x, 1e-10);
      EXPECT_NEAR(p.y, expected.xy.y, 1e-10);
      EXPECT_NEAR(p.x, lon, 1e-8);
      EXPECT_TRUE(names(p.operation, "GDA94 to WGS 84 (1)")) << p.operation;
    }
  }
}

// Catches a point that falls back to a lesser operation when its best one
// lacks its grid, and a refusal that reaches points outside that region.
// NAD83 to WGS 84: where state and provincial grid operations (more
// accurate, grids absent) cover the point it is refused; elsewhere the null
// transformation NAD83 to WGS 84 (1) applies.
TEST(OnlyBest, Nad83IsRefusedExactlyWhereTheBestNeedsAGrid) {
  vgtest::Handle handle = vgtest::make(4269, 4326, vgtest::db_only_dir());
  ASSERT_NE(handle, nullptr);
  // NAD83 to WGS 84 (1) itself, as PROJ builds it from the database.
  const Pipeline nad83(vgtest::db_only_dir(), "urn:ogc:def:coordinateOperation:EPSG::1188");
  ASSERT_NE(nad83.pj, nullptr);
  struct Case {
    const char* where;
    double lon, lat;
    const char* best;  // the operation applied, or refused for lack of its grid
    bool transformed;
  } cases[] = {
      {"Nunavut", -95.0, 65.0, "NAD83 to WGS 84 (1)", true},
      {"British Columbia", -123.0, 54.0, "NAD83 to WGS 84 (1)", true},
      {"Alaska", -150.0, 64.0, "NAD83 to WGS 84 (1)", true},
      {"Ontario", -85.0, 50.0, "NAD83 to WGS 84 (1)", true},
      {"Texas", -97.0, 31.0, "NAD83 to WGS 84 (38)", false},
      {"Quebec", -72.0, 47.0, "NAD83 to WGS 84 (6)", false},
      {"Alberta", -114.0, 55.0, "NAD83 to WGS 84 (8)", false},
  };
  for (const Case& c : cases) {
    const Point p = transform(handle.get(), c.lon, c.lat);
    EXPECT_EQ(p.status, c.transformed ? 1 : 0) << c.where << ": " << p.error;
    EXPECT_TRUE(names(p.operation, c.best)) << c.where << ": " << p.operation;
    if (c.transformed) {
      const PJ_COORD expected = nad83.run(c.lat, c.lon);  // EPSG order: latitude first
      EXPECT_NEAR(p.x, expected.xy.y, 1e-12) << c.where;
      EXPECT_NEAR(p.y, expected.xy.x, 1e-12) << c.where;
    } else {
      EXPECT_TRUE(is_message(p.error, msg_failed, proj_no_operation)) << c.where << ": " << p.error;
      EXPECT_EQ(p.x, 7.0) << c.where;
    }
  }
}

// Catches candidate areas left in degrees, or placed wrongly, when the
// source CRS is projected: UTM zone 18N on NAD83 to WGS 84 decides by the
// areas placed in UTM coordinates (New York and Pennsylvania refused; Baffin
// Island by the null transformation, matching the inverse projection); and
// a tie of accuracy decided by the smaller area.
TEST(OnlyBest, ProjectedSourceDecidesInItsOwnCoordinates) {
  vgtest::Handle handle = vgtest::make(26918, 4326, vgtest::db_only_dir());
  ASSERT_NE(handle, nullptr);
  const Pipeline utm(vgtest::db_only_dir(),
                     "+proj=pipeline +step +inv +proj=utm +zone=18 +ellps=GRS80 "
                     "+step +proj=unitconvert +xy_in=rad +xy_out=deg");
  ASSERT_NE(utm.pj, nullptr);
  struct Case {
    const char* where;
    double lon, lat;
    const char* best;
    bool transformed;
  } cases[] = {
      {"Baffin Island", -75.0, 70.0, "NAD83 to WGS 84 (1)", true},
      {"Ellesmere Island", -77.0, 80.0, "NAD83 to WGS 84 (1)", true},
      {"New York", -74.0, 43.0, "NAD83 to WGS 84 (31)", false},
      // In the boxes of New York and of Pennsylvania, as accurate: the
      // later (Pennsylvania) has the smaller area and takes the point.
      {"New York and Pennsylvania", -75.0, 42.5, "NAD83 to WGS 84 (57)", false},
      {"Pennsylvania", -77.0, 40.2, "NAD83 to WGS 84 (57)", false},
  };
  for (const Case& c : cases) {
    const PJ_COORD projected = utm.run(c.lon, c.lat, PJ_INV);
    const Point p = transform(handle.get(), projected.xy.x, projected.xy.y);
    EXPECT_EQ(p.status, c.transformed ? 1 : 0) << c.where << ": " << p.error;
    EXPECT_TRUE(names(p.operation, c.best)) << c.where << ": " << p.operation;
    if (c.transformed) {
      EXPECT_NEAR(p.x, c.lon, 1e-9) << c.where;
      EXPECT_NEAR(p.y, c.lat, 1e-9) << c.where;
    } else {
      EXPECT_TRUE(is_message(p.error, msg_failed, proj_no_operation)) << c.where << ": " << p.error;
    }
  }
}

// Catches the same two faults where the grid of the best operation for
// most of the country is present: DHDN to ETRS89 with BETA2007 but without
// the grids of the more accurate Baden-Wurttemberg and Saarland operations.
// Points there are refused; all others match the BETA2007 shift computed
// independently. Without BETA2007 every point is refused.
TEST(OnlyBest, DhdnIsRefusedExactlyInTheRegionsWhoseGridIsMissing) {
  if (!vgtest::proj_data_has("BETA2007.gsb")) GTEST_SKIP() << "no BETA2007 grid installed";
  const std::string dir = vgtest::make_dir("beta2007", {"proj.db", "BETA2007.gsb"});
  vgtest::Handle handle = vgtest::make(4314, 4258, dir);
  vgtest::Handle without = vgtest::make(4314, 4258, vgtest::db_only_dir());
  ASSERT_TRUE(handle && without);
  const Pipeline beta(dir,
                      "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
                      "+step +proj=hgridshift +grids=BETA2007.gsb "
                      "+step +proj=unitconvert +xy_in=rad +xy_out=deg");
  ASSERT_NE(beta.pj, nullptr);
  struct Case {
    const char* where;
    double lon, lat;
    const char* best;
    bool transformed;
  } cases[] = {
      {"Munich", 11.58, 48.14, "DHDN to ETRS89 (8)", true},
      {"Hamburg", 10.0, 53.55, "DHDN to ETRS89 (8)", true},
      {"Berlin", 13.40, 52.52, "DHDN to ETRS89 (8)", true},
      {"Cologne", 6.96, 50.94, "DHDN to ETRS89 (8)", true},
      {"Nuremberg, east of Baden-Wurttemberg", 11.08, 49.45, "DHDN to ETRS89 (8)", true},
      {"Stuttgart", 9.18, 48.78, "DHDN to ETRS89 (9)", false},
      {"Freiburg", 7.85, 48.0, "DHDN to ETRS89 (9)", false},
      {"Saarbrucken", 7.0, 49.23, "DHDN to ETRS89 (10)", false},
  };
  for (const Case& c : cases) {
    const Point p = transform(handle.get(), c.lon, c.lat);
    EXPECT_EQ(p.status, c.transformed ? 1 : 0) << c.where << ": " << p.error;
    EXPECT_TRUE(names(p.operation, c.best)) << c.where << ": " << p.operation;
    if (c.transformed) {
      const PJ_COORD expected = beta.run(c.lon, c.lat);
      EXPECT_NEAR(p.x, expected.xy.x, 1e-10) << c.where;
      EXPECT_NEAR(p.y, expected.xy.y, 1e-10) << c.where;
      EXPECT_GT(std::fabs(p.x - c.lon), 1e-4) << c.where;  // a real shift, not a copy
    } else {
      EXPECT_TRUE(is_message(p.error, msg_failed, proj_no_operation)) << c.where << ": " << p.error;
    }
    const Point q = transform(without.get(), c.lon, c.lat);
    EXPECT_EQ(q.status, 0) << c.where;
    EXPECT_TRUE(is_message(q.error, msg_failed, proj_no_operation)) << c.where << ": " << q.error;
  }
}

// Catches mistakes in the ranking itself, on a candidate set made up here,
// walked in order: a known smaller accuracy displaces; an equal one
// displaces with a smaller area, unless that area has no name where the
// best's has one or the best is a priority operation; anything displaces an
// unknown accuracy, an unknown accuracy nothing known; an offshore
// candidate never displaces, though met first it is taken; a point that no
// area holds takes the fall-back.
TEST(OnlyBest, RankingOfCandidatesHoldingThePoint) {
  using vorda::georeference::Candidate;
  using vorda::georeference::Candidates;
  constexpr int kCount = 11;
  // Never dereferenced: every candidate here is usable, so choose() only
  // hands back the pointer.
  PJ* tag[kCount];
  for (int i = 0; i < kCount; ++i) tag[i] = reinterpret_cast<PJ*>(static_cast<std::uintptr_t>(0x10 * (i + 1)));
  enum Flag { none = 0, offshore = 1, unknown = 2, priority = 4 };
  auto candidate = [&](int i, double accuracy, double area, int flags, double west, double east) {
    Candidate c;
    c.op = tag[i];
    c.accuracy = accuracy;
    c.pseudo_area = area;
    c.offshore = (flags & offshore) != 0;
    c.unknown_area = (flags & unknown) != 0;
    c.priority = (flags & priority) != 0;
    c.usable = true;
    c.boxes = 1;
    c.box[0][0] = west;
    c.box[0][1] = -10.0;
    c.box[0][2] = east;
    c.box[0][3] = 10.0;
    return c;
  };
  Candidate items[kCount] = {
      candidate(0, 2.0, 100.0, none, 0.0, 100.0),       candidate(1, 2.0, 10.0, none, 10.0, 20.0),
      candidate(2, 1.0, 50.0, none, 30.0, 40.0),        candidate(3, 0.5, 1.0, offshore, 50.0, 60.0),
      candidate(4, -1.0, 1.0, none, 70.0, 120.0),       candidate(5, 2.0, 5.0, unknown, 80.0, 90.0),
      candidate(6, 2.0, 50.0, priority, 130.0, 150.0),  candidate(7, 2.0, 1.0, none, 135.0, 140.0),
      candidate(8, -1.0, 50.0, none, 160.0, 170.0),     candidate(9, 3.0, 50.0, none, 165.0, 170.0),
      candidate(10, 1.0, 50.0, offshore, 200.0, 210.0),
  };
  Candidates set;
  set.items = items;
  set.count = kCount;
  set.fallback = 1;
  struct Case {
    double x;
    int expected;
  } cases[] = {
      {5.0, 0},   {15.0, 1},  {35.0, 2},  {55.0, 0},  {75.0, 0},   {85.0, 0}, {110.0, 4},
      {137.0, 6}, {145.0, 6}, {162.0, 8}, {167.0, 9}, {205.0, 10}, {-5.0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vorda::georeference::choose(set, proj_coord(c.x, 0.0, 0.0, 0.0)), tag[c.expected]) << c.x;
  }
  EXPECT_EQ(set.last, 1);  // the fall-back of the last case
  // Without a fall-back, a point that no area holds has no operation.
  set.fallback = -1;
  set.last = -1;
  for (Candidate& item : items) item.op = nullptr;  // no PJ to carry an error number
  EXPECT_EQ(vorda::georeference::choose(set, proj_coord(-5.0, 0.0, 0.0, 0.0)), nullptr);
  EXPECT_EQ(set.last, -1);
}

// Catches a cell of the lookup grid that decides differently from the full
// scan over all candidates, through choose() or straight from the point's
// sure cell (choose_in_cell): on real candidate sets (52 overlapping NAD83
// areas; areas placed in a projected source CRS), at a lattice over the grid
// and at every corner and edge of every box, just inside and outside.
TEST(OnlyBest, GridChoosesAsTheFullScan) {
  using vorda::georeference::Candidates;
  for (const auto& [source, target] : {std::pair{4269, 4326}, std::pair{26918, 4326}, std::pair{3577, 4326}}) {
    vgtest::Handle handle = vgtest::make(source, target, vgtest::db_only_dir());
    ASSERT_NE(handle, nullptr);
    Candidates& set = handle->candidates;
    ASSERT_GT(set.count, 1);
    ASSERT_NE(set.cells, nullptr);
    Candidates scan = set;  // shares the candidates, without the grid
    scan.cells = nullptr;
    std::vector<std::pair<double, double>> points;
    const double *lo = set.grid_min, *hi = set.grid_max;
    for (int i = 0; i <= 300; ++i) {
      for (int j = 0; j <= 300; ++j) {
        points.emplace_back(lo[0] + (hi[0] - lo[0]) * i / 300.0, lo[1] + (hi[1] - lo[1]) * j / 300.0);
      }
    }
    for (std::int32_t i = 0; i < set.count; ++i) {
      for (std::int32_t k = 0; k < set.items[i].boxes; ++k) {
        const double* box = set.items[i].box[k];
        for (double dx : {-1e-9, 0.0, 1e-9}) {
          for (double dy : {-1e-9, 0.0, 1e-9}) {
            for (double x : {box[0], box[2], (box[0] + box[2]) / 2}) {
              for (double y : {box[1], box[3], (box[1] + box[3]) / 2}) {
                points.emplace_back(x + dx * std::fmax(std::fabs(x), 1.0), y + dy * std::fmax(std::fabs(y), 1.0));
              }
            }
          }
        }
      }
    }
    ASSERT_TRUE(set.on_sure_grid);
    int differences = 0, by_cells = 0;
    for (const auto& [x, y] : points) {
      const PJ_COORD p = proj_coord(x, y, 0.0, 0.0);
      PJ* by_grid = vorda::georeference::choose(set, p);
      PJ* by_scan = vorda::georeference::choose(scan, p);
      if (by_grid != by_scan || set.last != scan.last) ++differences;
      const std::int32_t cell = vorda::georeference::sure_cell(handle->source, x, y, 0.0);
      set.last = -1;
      if (PJ* by_cell = cell >= 0 ? vorda::georeference::choose_in_cell(set, cell) : nullptr) {
        ++by_cells;
        if (by_cell != by_scan || set.last != scan.last) ++differences;
      }
    }
    EXPECT_EQ(differences, 0) << source << " -> " << target << " over " << points.size();
    EXPECT_GT(by_cells, static_cast<int>(points.size()) / 10) << source << " -> " << target;
  }
}

}  // namespace
