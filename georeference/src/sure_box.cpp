// The sure box of a CRS record: a rectangle in the CRS's own coordinates
// inside which every point passes the exact area-of-use test, so that the
// common point needs no PROJ call for it.
//
// The area of use is a longitude/latitude rectangle; its image in the CRS is
// bounded by the images of its four edges. The widest rectangle that lies
// between the west and east edges and between the south and north edges,
// as sampled, is shrunk by a share of its size (the edges bend between
// samples) and then checked point by point with the exact test over a
// dense lattice and along its border. A box that fails anywhere is dropped:
// every point then takes the exact test, as without a box.
#include <cmath>
#include <limits>

#include "transform.hpp"

namespace vorda::georeference {

namespace {

// Samples along each edge of the area, and the lattice of the check.
constexpr int kEdgeSamples = 64;
constexpr int kCheckLattice = 32;
constexpr int kCheckBorder = 512;
// The share of the box's size taken off each side, and the degrees taken
// off each side of the area before its edges are sampled.
constexpr double kShrink = 1e-3;
constexpr double kAreaInset = 1e-6;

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

bool passes(const Crs& crs, double x, double y) { return inside_exact(crs, proj_coord(x, y, 0.0, 0.0)); }

// The box for the part west..east, south..north of the area; false when
// there is none.
bool find(const Crs& crs, double west, double south, double east, double north, double box[4]) {
  west += kAreaInset, east -= kAreaInset, south += kAreaInset, north -= kAreaInset;
  if (!(west < east && south < north)) return false;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Lowest x of the east edge, highest x of the west edge, and so on.
  double west_max = -kInf, east_min = kInf, south_max = -kInf, north_min = kInf;
  for (int i = 0; i <= kEdgeSamples; ++i) {
    const double lat = south + (north - south) * i / kEdgeSamples;
    const double lon = west + (east - west) * i / kEdgeSamples;
    double x = 0.0, y = 0.0;
    if (!from_degrees(crs, west, lat, x, y)) return false;
    west_max = std::fmax(west_max, x);
    if (!from_degrees(crs, east, lat, x, y)) return false;
    east_min = std::fmin(east_min, x);
    if (!from_degrees(crs, lon, south, x, y)) return false;
    south_max = std::fmax(south_max, y);
    if (!from_degrees(crs, lon, north, x, y)) return false;
    north_min = std::fmin(north_min, y);
  }
  const double dx = (east_min - west_max) * kShrink, dy = (north_min - south_max) * kShrink;
  box[0] = west_max + dx, box[1] = south_max + dy, box[2] = east_min - dx, box[3] = north_min - dy;
  if (!(box[0] < box[2] && box[1] < box[3])) return false;
  for (int i = 0; i <= kCheckLattice; ++i) {
    for (int j = 0; j <= kCheckLattice; ++j) {
      if (!passes(crs, box[0] + (box[2] - box[0]) * i / kCheckLattice, box[1] + (box[3] - box[1]) * j / kCheckLattice))
        return false;
    }
  }
  for (int i = 0; i <= kCheckBorder; ++i) {
    const double x = box[0] + (box[2] - box[0]) * i / kCheckBorder;
    const double y = box[1] + (box[3] - box[1]) * i / kCheckBorder;
    if (!passes(crs, x, box[1]) || !passes(crs, x, box[3]) || !passes(crs, box[0], y) || !passes(crs, box[2], y))
      return false;
  }
  return true;
}

}  // namespace

void find_sure_box(PJ_CONTEXT* ctx, Crs& crs) {
  // The search leaves PROJ's error number as it found it: a later failure
  // of vg_create reports what PROJ said before, not what the search met.
  const int before = proj_context_errno(ctx);
  crs.sure_boxes = 0;
  if (crs.kind != Geocentric) {  // X, Y, Z has no rectangle of longitudes and latitudes
    // Either side of the antimeridian, in bands of latitude, so that the
    // boxes follow an area whose edges converge.
    const double sides[2][2] = {{crs.west, crs.east >= crs.west ? crs.east : 180.0}, {-180.0, crs.east}};
    const int side_count = crs.east >= crs.west ? 1 : 2;
    const int bands = kSureBoxes / side_count;
    for (int side = 0; side < side_count; ++side) {
      for (int band = 0; band < bands; ++band) {
        const double south = crs.south + (crs.north - crs.south) * band / bands;
        const double north = crs.south + (crs.north - crs.south) * (band + 1) / bands;
        if (find(crs, sides[side][0], south, sides[side][1], north, crs.sure_box[crs.sure_boxes])) ++crs.sure_boxes;
      }
    }
  }
  proj_errno_reset(crs.to_geographic);
  if (before != 0) proj_errno_set(crs.to_geographic, before);
}

}  // namespace vorda::georeference
