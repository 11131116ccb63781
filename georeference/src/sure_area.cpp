// The sure area of a CRS record: grid cells in the CRS's own coordinates
// inside which every point passes the exact area-of-use test, so that the
// common point needs no PROJ call for it.
//
// The area of use is a longitude/latitude rectangle; its image in the CRS is
// a region bounded by the images of the four edges. The grid spans the
// bounding box of those edges. The exact test is run at every vertex of the
// grid, and a cell is marked sure when the sixteen vertices of the block of
// three by three cells around it all pass and no corner of the area falls
// into that block: for the region's border to reach into the cell it would
// then have to pass between two passing vertices and bend back within one
// cell, which the images of meridians and parallels, smooth and far less
// curved than that away from the corners, do not do.
//
// A geocentric record has no such rectangle; for the world area its exact
// test passes wherever X, Y, Z converts to a longitude and latitude, which a
// shell of radii around the ellipsoid always does (checked on a lattice).
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "strict.hpp"
#include "transform.hpp"

namespace vorda::georeference {

namespace {

// Samples along each edge of the area for the bounding box.
constexpr int kEdgeSamples = 64;
constexpr int kVertices = kSureCells + 1;
// The geocentric shell, in metres from the centre, and its check lattice.
constexpr double kShellInner = 5.0e6;
constexpr double kShellOuter = 8.0e6;
constexpr int kShellLongitudes = 72;
constexpr int kShellLatitudes = 37;
constexpr int kShellRadii = 4;

// A longitude/latitude in degrees east of Greenwich, in the record's CRS.
bool from_degrees(const Crs& crs, double lon, double lat, double& x, double& y) {
  const double u = (lon - crs.prime_meridian) * kDegreeInRadians / crs.geographic_unit;
  const double v = lat * kDegreeInRadians / crs.geographic_unit;
  proj_errno_reset(crs.to_geographic);
  const PJ_COORD p = proj_trans(crs.to_geographic, PJ_INV, proj_coord(u, v, 0.0, 0.0));
  if (proj_errno(crs.to_geographic) != 0) return false;
  x = p.xyz.x;
  y = p.xyz.y;
  return std::isfinite(x) && std::isfinite(y);
}

bool passes(const Crs& crs, double x, double y, double z = 0.0) { return inside_exact(crs, proj_coord(x, y, z, 0.0)); }

// The parts of the area either side of the antimeridian, west..east each.
int sides_of(const Crs& crs, double sides[2][2]) {
  if (crs.east >= crs.west) {
    sides[0][0] = crs.west, sides[0][1] = crs.east;
    return 1;
  }
  sides[0][0] = crs.west, sides[0][1] = 180.0;
  sides[1][0] = -180.0, sides[1][1] = crs.east;
  return 2;
}

// Whether the cell from (x, y) of the given size lies in the geographic
// input domain, which the transform tests before the area.
bool in_domain(const Crs& crs, double x, double y, const double size[2]) {
  const double far_x = std::fmax(std::fabs(x), std::fabs(x + size[0])) * crs.axis_unit[0];
  const double far_y = std::fmax(std::fabs(y), std::fabs(y + size[1])) * crs.axis_unit[1];
  return far_x <= kLongitudeDomain && far_y <= kLatitudeDomain;
}

void find_grid(Crs& crs) {
  double sides[2][2];
  const int side_count = sides_of(crs, sides);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double lo[2] = {kInf, kInf}, hi[2] = {-kInf, -kInf};
  double corners[2 * 4][2];  // the area's corners in the CRS, on either side
  int corner_count = 0;
  const auto grow = [&](double x, double y) {
    lo[0] = std::fmin(lo[0], x), lo[1] = std::fmin(lo[1], y);
    hi[0] = std::fmax(hi[0], x), hi[1] = std::fmax(hi[1], y);
  };
  for (int side = 0; side < side_count; ++side) {
    const double west = sides[side][0], east = sides[side][1];
    for (int i = 0; i <= kEdgeSamples; ++i) {
      const double lat = crs.south + (crs.north - crs.south) * i / kEdgeSamples;
      const double lon = west + (east - west) * i / kEdgeSamples;
      const double edge[4][2] = {{west, lat}, {east, lat}, {lon, crs.south}, {lon, crs.north}};
      for (const auto& point : edge) {
        double x = 0.0, y = 0.0;
        if (from_degrees(crs, point[0], point[1], x, y)) grow(x, y);
      }
    }
    const double corner[4][2] = {{west, crs.south}, {west, crs.north}, {east, crs.south}, {east, crs.north}};
    for (const auto& point : corner) {
      double x = 0.0, y = 0.0;
      if (from_degrees(crs, point[0], point[1], x, y)) corners[corner_count][0] = x, corners[corner_count++][1] = y;
    }
  }
  if (!(lo[0] < hi[0] && lo[1] < hi[1])) return;
  // One cell more on every side, so that the cells along the area's border
  // have their ring of neighbours inside the grid.
  double size[2];
  for (int a = 0; a < 2; ++a) {
    const double pad = (hi[a] - lo[a]) / (kSureCells - 2);
    lo[a] -= pad, hi[a] += pad;
    size[a] = (hi[a] - lo[a]) / kSureCells;
  }
  // The exact test at every vertex (none at all when memory runs out).
  std::unique_ptr<unsigned char[]> pass(new (std::nothrow) unsigned char[kVertices * kVertices]);
  if (pass == nullptr) return;
  for (int j = 0; j < kVertices; ++j) {
    for (int i = 0; i < kVertices; ++i) pass[j * kVertices + i] = passes(crs, lo[0] + size[0] * i, lo[1] + size[1] * j);
  }
  // The cell of each corner; a cell next to one (or on it) is never sure.
  double corner_cell[2 * 4][2];
  for (int k = 0; k < corner_count; ++k) {
    for (int a = 0; a < 2; ++a) corner_cell[k][a] = std::floor((corners[k][a] - lo[a]) / size[a]);
  }
  const auto near_corner = [&](int i, int j) {
    for (int k = 0; k < corner_count; ++k) {
      if (std::fabs(corner_cell[k][0] - i) <= 1.0 && std::fabs(corner_cell[k][1] - j) <= 1.0) return true;
    }
    return false;
  };
  SureGrid& grid = crs.sure;
  for (int j = 1; j + 1 < kSureCells; ++j) {
    for (int i = 1; i + 1 < kSureCells; ++i) {
      bool sure = !near_corner(i, j) &&
                  (crs.kind != Geographic || in_domain(crs, lo[0] + size[0] * i, lo[1] + size[1] * j, size));
      for (int b = j - 1; b <= j + 2 && sure; ++b) {
        for (int a = i - 1; a <= i + 2 && sure; ++a) sure = pass[b * kVertices + a] != 0;
      }
      grid.cells[j * kSureCells + i] = sure;
    }
  }
  grid.min[0] = lo[0], grid.min[1] = lo[1];
  grid.cells_per_unit[0] = 1.0 / size[0], grid.cells_per_unit[1] = 1.0 / size[1];
}

void find_shell(Crs& crs) {
  if (!(crs.west <= -180.0 && crs.east >= 180.0 && crs.south <= -90.0 && crs.north >= 90.0)) return;
  for (int k = 0; k < kShellRadii; ++k) {
    const double r = kShellInner + (kShellOuter - kShellInner) * k / (kShellRadii - 1);
    for (int j = 0; j < kShellLatitudes; ++j) {
      const double lat = (-90.0 + 180.0 * j / (kShellLatitudes - 1)) * kDegreeInRadians;
      for (int i = 0; i < kShellLongitudes; ++i) {
        const double lon = (-180.0 + 360.0 * i / kShellLongitudes) * kDegreeInRadians;
        if (!passes(crs, r * std::cos(lat) * std::cos(lon), r * std::cos(lat) * std::sin(lon), r * std::sin(lat))) {
          return;
        }
      }
    }
  }
  crs.sure_shell[0] = kShellInner * kShellInner;
  crs.sure_shell[1] = kShellOuter * kShellOuter;
}

// Whether every target cell that the box (min x, min y, max x, max y) meets
// is sure.
bool all_sure(const Crs& crs, const double box[4]) {
  const SureGrid& grid = crs.sure;
  const double u0 = std::floor((box[0] - grid.min[0]) * grid.cells_per_unit[0]);
  const double v0 = std::floor((box[1] - grid.min[1]) * grid.cells_per_unit[1]);
  const double u1 = std::floor((box[2] - grid.min[0]) * grid.cells_per_unit[0]);
  const double v1 = std::floor((box[3] - grid.min[1]) * grid.cells_per_unit[1]);
  if (!(u0 >= 0.0 && v0 >= 0.0 && u1 < kSureCells && v1 < kSureCells)) return false;
  for (auto j = static_cast<std::int32_t>(v0); j <= static_cast<std::int32_t>(v1); ++j) {
    for (auto i = static_cast<std::int32_t>(u0); i <= static_cast<std::int32_t>(u1); ++i) {
      if (grid.cells[j * kSureCells + i] == 0) return false;
    }
  }
  return true;
}

// Whether any of the two by two sure cells of candidate cell (i, j) is sure.
bool any_sure(const Crs& crs, std::int32_t i, std::int32_t j) {
  for (std::int32_t b = 2 * j; b <= 2 * j + 1; ++b) {
    for (std::int32_t a = 2 * i; a <= 2 * i + 1; ++a) {
      if (crs.sure.cells[b * kSureCells + a] != 0) return true;
    }
  }
  return false;
}

}  // namespace

void find_sure_images(Transform& handle) {
  // A cell's image is bounded by the images of its corners at the lowest,
  // middle and highest height, widened on every side by its own size: the
  // operations are smooth and bend a cell far less than that. The exact
  // test still runs for every other point.
  std::memset(handle.image_sure, 0, sizeof handle.image_sure);
  const Crs& source = handle.source;
  const Crs& target = handle.target;
  const Candidates& set = handle.candidates;
  if (source.kind == Geocentric || target.kind == Geocentric || source.sure.cells_per_unit[0] == 0.0) return;
  if (set.count > 0 && !set.on_sure_grid) return;
  const int before = proj_context_errno(handle.ctx);
  const double width = 2.0 / source.sure.cells_per_unit[0], height = 2.0 / source.sure.cells_per_unit[1];
  constexpr double kInf = std::numeric_limits<double>::infinity();
  PJ* any = nullptr;
  for (std::int32_t j = 0; j < kCellCount; ++j) {
    for (std::int32_t i = 0; i < kCellCount; ++i) {
      if (!any_sure(source, i, j)) continue;
      PJ* op = handle.op;
      if (set.count > 0) {
        const std::int32_t best = set.cells[j * kCellCount + i];
        if (best < 0 || !set.items[best].usable) continue;
        op = set.items[best].op;
      }
      any = op;
      double box[4] = {kInf, kInf, -kInf, -kInf};
      bool finite = true;
      for (int corner = 0; corner < 4 && finite; ++corner) {
        const double x = source.sure.min[0] + width * (i + corner % 2);
        const double y = source.sure.min[1] + height * (j + corner / 2);
        for (const double z : {-kImageHeight, 0.0, kImageHeight}) {
          proj_errno_reset(op);
          const PJ_COORD r = proj_trans(op, PJ_FWD, proj_coord(x, y, z, 0.0));
          finite = finite && proj_errno(op) == 0 && std::isfinite(r.xyz.x) && std::isfinite(r.xyz.y);
          box[0] = std::fmin(box[0], r.xyz.x), box[1] = std::fmin(box[1], r.xyz.y);
          box[2] = std::fmax(box[2], r.xyz.x), box[3] = std::fmax(box[3], r.xyz.y);
        }
      }
      if (!finite) continue;
      const double dx = box[2] - box[0], dy = box[3] - box[1];
      const double widened[4] = {box[0] - dx, box[1] - dy, box[2] + dx, box[3] + dy};
      handle.image_sure[j * kCellCount + i] = all_sure(target, widened);
    }
  }
  if (any != nullptr) {
    proj_errno_reset(any);
    if (before != 0) proj_errno_set(any, before);
  }
}

void find_sure_area(PJ_CONTEXT* ctx, Crs& crs) {
  // The search leaves PROJ's error number as it found it: a later failure
  // of vg_create reports what PROJ said before, not what the search met.
  const int before = proj_context_errno(ctx);
  crs.sure = SureGrid{};
  crs.sure_shell[0] = crs.sure_shell[1] = 0.0;
  if (crs.kind == Geocentric) {
    find_shell(crs);
  } else {
    find_grid(crs);
  }
  proj_errno_reset(crs.to_geographic);
  if (before != 0) proj_errno_set(crs.to_geographic, before);
}

}  // namespace vorda::georeference
