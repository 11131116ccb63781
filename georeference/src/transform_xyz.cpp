// vg_transform_xyz and the area-of-use test behind it.
#include <cmath>

#include "error_text.hpp"
#include "strict.hpp"
#include "thread_id.hpp"
#include "transform.hpp"

namespace vorda::georeference {

namespace {

constexpr const char* kMsgInvalid = "Invalid handle or output pointer";
constexpr const char* kMsgThread = "Each worker thread must own its own transform context";
constexpr const char* kMsgFinite = "Coordinates must be finite";
constexpr const char* kMsgDomain = "Geographic coordinate outside longitude/latitude domain";
constexpr const char* kMsgSourceArea = "Input is outside the source CRS area of use";
constexpr const char* kMsgFailed = "Coordinate operation failed";
constexpr const char* kMsgTargetArea = "Output is outside the target CRS area of use";

// A projected point must come back from its geographic position to within
// this relative distance (scale floored at 1) or the projection does not
// invert there.
constexpr double kInverseTolerance = 1e-8;
constexpr double kLatitudeSanity = 90.00000001;
// Beyond one and a half turns a longitude is garbage, not a wrapped angle.
constexpr double kLongitudeSanity = 540.0;
constexpr double kWrapPeriod = 360.0;
constexpr double kBoundMargin = 1e-8;

bool back_converts(PJ* to_geographic, PJ_COORD p, PJ_COORD g) {
  const PJ_COORD b = proj_trans(to_geographic, PJ_INV, g);
  if (proj_errno(to_geographic) != 0) return false;
  if (!std::isfinite(b.xyz.x) || !std::isfinite(b.xyz.y)) return false;
  if (std::fabs(b.xyz.x - p.xyz.x) > std::fmax(std::fabs(p.xyz.x), 1.0) * kInverseTolerance) {
    return false;
  }
  return !(std::fabs(b.xyz.y - p.xyz.y) > std::fmax(std::fabs(p.xyz.y), 1.0) * kInverseTolerance);
}

int transform_xyz(Transform* handle, double x, double y, double z, double* out_x, double* out_y, double* out_z,
                  char* error, std::int32_t error_size) {
  if (handle == nullptr || out_x == nullptr || out_y == nullptr || out_z == nullptr) {
    fail(handle, error, error_size, kMsgInvalid);
    return 0;
  }
  if (handle->owner_thread != current_thread_id()) {
    // No PROJ text: the context belongs to the owner, who may be inside
    // PROJ at this moment; reading its error state from here would race.
    fail(nullptr, error, error_size, kMsgThread);
    return 0;
  }
  const Crs& source = handle->source;
  PJ_COORD point;  // as proj_coord makes it, without the call
  point.xyzt = {x, y, z, 0.0};
  // A point in the source's sure area passes the three tests below; they
  // run for every other point, in their order.
  const std::int32_t cell = std::isfinite(z) ? sure_cell(source, x, y, z) : -1;
  if (cell < 0) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
      fail(handle, error, error_size, kMsgFinite);
      return 0;
    }
    if (source.kind == Geographic && (std::fabs(x * source.axis_unit[0]) > kLongitudeDomain ||
                                      std::fabs(y * source.axis_unit[1]) > kLatitudeDomain)) {
      fail(handle, error, error_size, kMsgDomain);
      return 0;
    }
    if (!inside_exact(source, point)) {
      fail(handle, error, error_size, kMsgSourceArea);
      return 0;
    }
  }
  PJ* op = handle->op;
  // Whether the result passes the target's area test for certain: only for
  // a point of a sure cell taken by its cell's own operation.
  bool target_sure = cell >= 0 && image_sure(*handle, cell, z);
  if (handle->candidates.count > 0) {
    op = cell >= 0 ? choose_in_cell(handle->candidates, cell) : nullptr;
    target_sure = target_sure && op != nullptr;
    if (op == nullptr) op = choose(handle->candidates, point);
    if (op == nullptr) {  // the point's best candidate cannot run
      fail(handle, error, error_size, kMsgFailed);
      return 0;
    }
  }
  proj_errno_reset(op);
  const PJ_COORD result = proj_trans(op, PJ_FWD, point);
  // The error number of the handle's context, where op lives: proj_errno(op)
  // without its detour through op.
  if (proj_context_errno(handle->ctx) != 0 || !std::isfinite(result.xyz.x) || !std::isfinite(result.xyz.y) ||
      !std::isfinite(result.xyz.z)) {
    fail(handle, error, error_size, kMsgFailed);
    return 0;
  }
  if (!target_sure && !inside(handle->target, result)) {
    fail(handle, error, error_size, kMsgTargetArea);
    return 0;
  }
  *out_x = result.xyz.x;
  *out_y = result.xyz.y;
  *out_z = result.xyz.z;
  succeed(error, error_size);
  return 1;
}

}  // namespace

bool inside_exact(const Crs& crs, PJ_COORD p) {
  proj_errno_reset(crs.to_geographic);
  const PJ_COORD g = proj_trans(crs.to_geographic, PJ_FWD, p);
  if (proj_errno(crs.to_geographic) != 0) return false;
  if (!std::isfinite(g.xyz.x) || !std::isfinite(g.xyz.y)) return false;
  if (crs.kind == Projected && !back_converts(crs.to_geographic, p, g)) return false;

  double lon = g.xyz.x * crs.geographic_unit * 180.0 / kPi + crs.prime_meridian;
  if (!std::isfinite(lon)) return false;
  const double lat = crs.geographic_unit * g.xyz.y * 180.0 / kPi;
  if (std::fabs(lat) > kLatitudeSanity || std::fabs(lon) > kLongitudeSanity || !std::isfinite(lat)) {
    return false;
  }
  // Within +-180 the IEEE remainder by 360 is the value itself (the quotient
  // rounds to 0, ties to even), so the call is needed only beyond.
  if (std::fabs(lon) > kWrapPeriod / 2) lon = std::remainder(lon, kWrapPeriod);

  if (crs.east >= crs.west) {
    if (!(crs.west - kBoundMargin <= lon && lon <= crs.east + kBoundMargin)) return false;
  } else if (!(lon >= crs.west - kBoundMargin || lon <= crs.east + kBoundMargin)) {
    return false;  // the area crosses the antimeridian
  }
  return crs.south - kBoundMargin <= lat && lat <= crs.north + kBoundMargin;
}

}  // namespace vorda::georeference

extern "C" VG_API int32_t vg_transform_xyz(Transform* handle, double x, double y, double z, double* out_x,
                                           double* out_y, double* out_z, char* error, int32_t error_size) {
  return vorda::georeference::transform_xyz(handle, x, y, z, out_x, out_y, out_z, error, error_size);
}
