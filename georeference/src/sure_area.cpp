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
#include <limits>
#include <vector>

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

bool passes(const Crs& crs, double x, double y, double z = 0.0) {
  return inside_exact(crs, proj_coord(x, y, z, 0.0));
}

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
  std::vector<double> corners;  // x, y pairs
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
      if (from_degrees(crs, point[0], point[1], x, y)) corners.push_back(x), corners.push_back(y);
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
  std::vector<unsigned char> pass(static_cast<std::size_t>(kVertices) * kVertices);
  for (int j = 0; j < kVertices; ++j) {
    for (int i = 0; i < kVertices; ++i) pass[j * kVertices + i] = passes(crs, lo[0] + size[0] * i, lo[1] + size[1] * j);
  }
  // Cells whose block holds a corner of the area.
  std::vector<unsigned char> near_corner(static_cast<std::size_t>(kSureCells) * kSureCells);
  for (std::size_t k = 0; k + 1 < corners.size(); k += 2) {
    const double u = std::floor((corners[k] - lo[0]) / size[0]), v = std::floor((corners[k + 1] - lo[1]) / size[1]);
    for (int dj = -1; dj <= 1; ++dj) {
      for (int di = -1; di <= 1; ++di) {
        const double i = u + di, j = v + dj;
        if (i >= 0 && j >= 0 && i < kSureCells && j < kSureCells) {
          near_corner[static_cast<std::size_t>(j) * kSureCells + static_cast<std::size_t>(i)] = 1;
        }
      }
    }
  }
  SureGrid& grid = crs.sure;
  for (int j = 1; j + 1 < kSureCells; ++j) {
    for (int i = 1; i + 1 < kSureCells; ++i) {
      bool sure = near_corner[j * kSureCells + i] == 0 &&
                  (crs.kind != Geographic || in_domain(crs, lo[0] + size[0] * i, lo[1] + size[1] * j, size));
      for (int b = j - 1; b <= j + 2 && sure; ++b) {
        for (int a = i - 1; a <= i + 2 && sure; ++a) sure = pass[b * kVertices + a] != 0;
      }
      if (sure) grid.rows[j][i / 64] |= std::uint64_t{1} << (i % 64);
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

}  // namespace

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
