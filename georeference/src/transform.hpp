// The Transform handle and its two Crs records, with the constants that the
// per-point tests use. Internal to VordaGeoreferenceNative.
#pragma once

#include <cmath>
#include <cstdint>

#include <proj.h>

#include "vorda/georeference.h"

namespace vorda::georeference {

enum CrsKind : std::int32_t {
  Unsupported = 0,
  Geographic = VG_CRS_GEOGRAPHIC,
  Projected = VG_CRS_PROJECTED,
  Geocentric = VG_CRS_GEOCENTRIC,
};

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kDegreeInRadians = 0.017453292519943295;  // pi / 180
// The only geocentric CRS accepted, and the geographic CRS behind it.
inline constexpr int kGeocentricEpsg = 4978;
inline constexpr const char* kGeocentricGeographic = "EPSG:4979";

// Geographic input domain in radians: pi and pi/2 with 1e-12 of slack, so that
// +-180 and +-90 degrees times PROJ's degree factor always pass.
inline constexpr double kLongitudeDomain = 3.141592653590793;
inline constexpr double kLatitudeDomain = 1.5707963267958966;

inline constexpr std::int32_t kSureCells = 128;  // cells along each axis of a sure grid

// Cells over a CRS's own coordinates, each marked (non-zero) when every point
// of the cell passes the exact area-of-use test and, for a geographic CRS,
// lies in the longitude/latitude domain. A grid of no marks (as made)
// spares nothing.
struct SureGrid {
  double min[2] = {0.0, 0.0};
  double cells_per_unit[2] = {0.0, 0.0};
  std::uint8_t cells[kSureCells * kSureCells] = {};  // row by row
};

// One end of a transform. Every pointer is owned and released by vg_destroy.
struct Crs {
  PJ* crs = nullptr;            // from the EPSG code, normalized for visualization
  PJ* to_geographic = nullptr;  // strict crs -> its geographic CRS, normalized
  std::int32_t kind = Unsupported;
  std::int32_t axis_count = 0;
  double axis_unit[3] = {1.0, 1.0, 1.0};
  double west = -180.0;
  double south = -90.0;
  double east = 180.0;
  double north = 90.0;
  double geographic_unit = kDegreeInRadians;
  double prime_meridian = 0.0;
  // Where a point passes the exact area-of-use test for certain, found and
  // checked once at creation (sure_area.cpp): the grid for a geographic or
  // projected CRS, and for a geocentric one the squared radii of a shell
  // (0, 0: none). They spare the common point the PROJ calls of that test.
  SureGrid sure;
  double sure_shell[2] = {0.0, 0.0};
};

// One candidate operation of a per-point choice.
struct Candidate {
  PJ* op = nullptr;        // normalized for visualization; owned
  double accuracy = -1.0;  // metres, as PROJ reports it; negative when unknown
  // The candidate's area of use in source coordinates: min x, min y, max x,
  // max y, two boxes for an area across the antimeridian, none when the
  // area cannot be placed in the source CRS (the candidate is never chosen).
  double box[2][4] = {};
  std::int32_t boxes = 0;
  bool usable = false;    // instantiable: every grid it needs is in the data directory
  bool ballpark = false;  // has a ballpark step
  // What the choice among candidates of equal standing looks at: the size
  // of the area of use, (east - west) * (sin north - sin south) in radians,
  // and whether its name marks it offshore, unknown (empty or "unknown"),
  // or the operation as one that a smaller area never displaces.
  double pseudo_area = 0.0;
  bool offshore = false;
  bool unknown_area = false;
  bool priority = false;
};

// The source -> target operations from which each point takes its own, on
// PROJ releases that cannot be told "only the best" (strict.cpp). Empty
// (count 0) whenever one operation serves every point.
struct Candidates {
  Candidate* items = nullptr;  // in PROJ's ranking order; owned array
  std::int32_t count = 0;
  std::int32_t fallback = -1;  // first usable candidate without grids, for points no area holds
  std::int32_t last = -1;      // the candidate chosen for the latest point, -1 before any
  // Borrowed from the geocentric source record: X, Y, Z to longitude and
  // latitude in degrees, in which the boxes are then given; null otherwise.
  PJ* lonlat = nullptr;
  // A grid of cells over the finite boxes, each holding the choice for every
  // point of the cell when one candidate decides the whole cell (an index,
  // or -1 when no area touches it), else `undecided`; null: no grid.
  std::int32_t* cells = nullptr;  // owned array of kCellCount * kCellCount
  double grid_min[2] = {0.0, 0.0};
  double grid_max[2] = {0.0, 0.0};
  double cells_per_unit[2] = {0.0, 0.0};
  // The grid is the source's sure grid at half its resolution: candidate
  // cell (i / 2, j / 2) for sure cell (i, j).
  bool on_sure_grid = false;
};

inline constexpr std::int32_t kCellCount = 64;  // cells along each axis
static_assert(kSureCells == 2 * kCellCount, "a candidate cell is two by two sure cells");
inline constexpr std::int32_t kUndecided = -2;

// The cell (row * kSureCells + column; 0 in a geocentric shell) when the
// point lies where the record's exact area test passes for certain, so that
// the point is finite too (z only for a geocentric record); -1 says nothing.
inline std::int32_t sure_cell(const Crs& crs, double x, double y, double z) noexcept {
  if (crs.kind == Geocentric) {
    const double r2 = x * x + y * y + z * z;
    return r2 >= crs.sure_shell[0] && r2 <= crs.sure_shell[1] ? 0 : -1;
  }
  const SureGrid& grid = crs.sure;
  const double u = (x - grid.min[0]) * grid.cells_per_unit[0];
  const double v = (y - grid.min[1]) * grid.cells_per_unit[1];
  if (!(u >= 0.0 && v >= 0.0 && u < kSureCells && v < kSureCells)) return -1;  // NaN too
  const std::int32_t cell = static_cast<std::int32_t>(v) * kSureCells + static_cast<std::int32_t>(u);
  return grid.cells[cell] != 0 ? cell : -1;
}

inline bool sure_inside(const Crs& crs, double x, double y, double z) noexcept { return sure_cell(crs, x, y, z) >= 0; }

// Area-of-use test of one point in the record's CRS (transform_xyz.cpp):
// `inside` answers from the sure area where it can, `inside_exact` always
// asks PROJ. Both give the same answer for every point.
bool inside_exact(const Crs& crs, PJ_COORD p);
inline bool inside(const Crs& crs, PJ_COORD p) {
  return sure_inside(crs, p.xyz.x, p.xyz.y, p.xyz.z) || inside_exact(crs, p);
}
// Finds and checks the record's sure area (sure_area.cpp).
void find_sure_area(PJ_CONTEXT* ctx, Crs& crs);

}  // namespace vorda::georeference

// Global so that it is the type the public header declares.
struct Transform {
  PJ_CONTEXT* ctx = nullptr;
  PJ* op = nullptr;  // strict source -> target, normalized for visualization; null
                     // when `candidates` chooses per point
  vorda::georeference::Candidates candidates;
  PJ* egm96 = nullptr;  // made on first use by vg_egm96_undulation
  vorda::georeference::Crs source;
  vorda::georeference::Crs target;
  std::uintptr_t owner_thread = 0;
  // One mark per candidate cell (source sure grid at half resolution): every
  // point of the cell with |z| <= kImageHeight, taken by the cell's own
  // operation (handle's op, or the candidate the cell decides), lands where
  // the target's exact area test passes for certain (sure_area.cpp).
  std::uint8_t image_sure[vorda::georeference::kCellCount * vorda::georeference::kCellCount] = {};
};

namespace vorda::georeference {

inline constexpr double kImageHeight = 1.0e4;  // metres either side of the ellipsoid

// Whether a point of source sure cell `cell` (from sure_cell), taken by its
// cell's operation, passes the target's area test for certain.
inline bool image_sure(const Transform& handle, std::int32_t cell, double z) noexcept {
  return std::fabs(z) <= kImageHeight &&
         handle.image_sure[(cell / kSureCells / 2) * kCellCount + (cell % kSureCells) / 2] != 0;
}

// Finds and checks the handle's image_sure marks, once source, target and
// operation are in place.
void find_sure_images(Transform& handle);

}  // namespace vorda::georeference
