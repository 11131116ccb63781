// vg_egm96_undulation: the EGM96 grid through a pipeline kept in the handle.
#include <cmath>

#include "error_text.hpp"
#include "thread_id.hpp"
#include "transform.hpp"

namespace vorda::georeference {

namespace {

constexpr const char* kMsgInvalid = "Invalid handle or output pointer";
constexpr const char* kMsgThread = "Each worker thread must own its own transform context";
constexpr const char* kMsgDomain = "EGM96 requires WGS84 longitude/latitude degrees";
constexpr const char* kMsgGrid = "Required EGM96 grid is unavailable";
constexpr const char* kMsgFailed = "EGM96 interpolation failed";

// Degrees to radians, then the grid added to the input height (0), so the
// output height is the undulation itself.
constexpr const char* kPipeline =
    "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
    "+step +proj=vgridshift +grids=us_nga_egm96_15.tif +multiplier=1";

constexpr double kLongitudeLimit = 180.0;
constexpr double kLatitudeLimit = 90.0;

int undulation(Transform* handle, double longitude, double latitude, double* out_undulation, char* error,
               std::int32_t error_size) {
  if (handle == nullptr || out_undulation == nullptr) {
    fail(handle, error, error_size, kMsgInvalid);
    return 0;
  }
  if (handle->owner_thread != current_thread_id()) {
    // No PROJ text: the owner may be inside PROJ on its context right now.
    fail(nullptr, error, error_size, kMsgThread);
    return 0;
  }
  if (!std::isfinite(longitude) || !(std::fabs(longitude) <= kLongitudeLimit) || !std::isfinite(latitude) ||
      !(std::fabs(latitude) <= kLatitudeLimit)) {
    fail(handle, error, error_size, kMsgDomain);
    return 0;
  }
  // Only the owner gets here, so the lazy creation needs no lock. A failed
  // creation stores nothing and the next call tries again.
  if (handle->egm96 == nullptr) {
    handle->egm96 = proj_create(handle->ctx, kPipeline);
    if (handle->egm96 == nullptr) {
      fail(handle, error, error_size, kMsgGrid);
      return 0;
    }
  }
  proj_errno_reset(handle->egm96);
  const PJ_COORD result = proj_trans(handle->egm96, PJ_FWD, proj_coord(longitude, latitude, 0.0, 0.0));
  const int number = proj_errno(handle->egm96);
  if (number == PROJ_ERR_INVALID_OP_FILE_NOT_FOUND_OR_INVALID) {
    // PROJ remembers, process-wide, grid names that some context once
    // opened, and then defers opening them to the first point. So the
    // creation above can succeed although this handle's directory lacks the
    // grid; the missing file shows here instead, once, and the pipeline is
    // useless from then on. Treat it as the failed creation it is: drop the
    // pipeline so that a later call tries again.
    proj_destroy(handle->egm96);
    handle->egm96 = nullptr;
    fail(handle, error, error_size, kMsgGrid);
    return 0;
  }
  if (number != 0 || !std::isfinite(result.xyz.z)) {
    fail(handle, error, error_size, kMsgFailed);
    return 0;
  }
  *out_undulation = result.xyz.z;
  succeed(error, error_size);
  return 1;
}

}  // namespace

}  // namespace vorda::georeference

extern "C" VG_API int32_t vg_egm96_undulation(Transform* handle, double longitude, double latitude,
                                              double* out_undulation, char* error, int32_t error_size) {
  return vorda::georeference::undulation(handle, longitude, latitude, out_undulation, error, error_size);
}
