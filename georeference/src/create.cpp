// vg_create, vg_destroy and the CRS resolution behind them.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "create.hpp"
#include "error_text.hpp"
#include "thread_id.hpp"

namespace vorda::georeference {

namespace {

constexpr const char* kMsgArguments = "Explicit data directory and positive EPSG codes are required";
constexpr const char* kMsgAllocation = "Allocation failed";
constexpr const char* kMsgContext = "Context allocation failed";
constexpr const char* kMsgCrs = "Unsupported, missing, or unusable geographic/projected/geocentric CRS";
constexpr const char* kMsgGeocentric = "Only EPSG:4978 geocentric CRS is supported in this research adapter";
constexpr const char* kMsgOperation = "No strict coordinate operation is available";

// "EPSG:" and the decimal digits of a positive 32-bit code, with the NUL.
constexpr int kEpsgTextSize = 5 + 10 + 1;

CrsKind kind_of(PJ_TYPE type) {
  switch (type) {
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
      return Geographic;
    case PJ_TYPE_PROJECTED_CRS:
      return Projected;
    case PJ_TYPE_GEOCENTRIC_CRS:
      return Geocentric;
    default:
      return Unsupported;
  }
}

// The direction each axis must have, in visualization order.
constexpr const char* kExpectedDirection[3] = {"east", "north", "up"};

// Vets the coordinate system of the normalized CRS: it must have one, with
// two or three axes, each of them described, with a finite positive unit, and
// (except for a geocentric CRS) pointing east, north and up in that order.
// Records the axis count and units on the way.
bool read_axes(PJ_CONTEXT* ctx, Crs& record) {
  PJ* system = proj_crs_get_coordinate_system(ctx, record.crs);
  if (system == nullptr) return false;
  record.axis_count = proj_cs_get_axis_count(ctx, system);
  bool acceptable = record.axis_count == 2 || record.axis_count == 3;
  for (int i = 0; i < 3 && i < record.axis_count; ++i) {
    const char* direction = nullptr;
    const int got = proj_cs_get_axis_info(ctx, system, i, nullptr, nullptr, &direction, &record.axis_unit[i], nullptr,
                                          nullptr, nullptr);
    if (got == 0 || direction == nullptr || !std::isfinite(record.axis_unit[i]) || !(record.axis_unit[i] > 0.0)) {
      proj_destroy(system);
      return false;
    }
    if (record.kind != Geocentric && std::strcmp(direction, kExpectedDirection[i]) != 0) {
      acceptable = false;
    }
  }
  proj_destroy(system);
  return acceptable;
}

// Reads the angular unit and the prime meridian (in degrees) of the
// geographic CRS behind the record; where PROJ gives neither, the defaults stay.
void read_geographic(PJ_CONTEXT* ctx, PJ* geodetic, Crs& record) {
  if (PJ* system = proj_crs_get_coordinate_system(ctx, geodetic)) {
    proj_cs_get_axis_info(ctx, system, 0, nullptr, nullptr, nullptr, &record.geographic_unit, nullptr, nullptr,
                          nullptr);
    proj_destroy(system);
  }
  if (PJ* meridian = proj_get_prime_meridian(ctx, geodetic)) {
    double longitude = 0.0;
    double factor = 1.0;
    proj_prime_meridian_get_parameters(ctx, meridian, &longitude, &factor, nullptr);
    record.prime_meridian = longitude * factor * 180.0 / kPi;
    proj_destroy(meridian);
  }
}

void release(Transform* handle) {
  proj_destroy(handle->egm96);
  proj_destroy(handle->op);
  release_candidates(handle->candidates);
  proj_destroy(handle->source.to_geographic);
  proj_destroy(handle->source.crs);
  proj_destroy(handle->target.to_geographic);
  proj_destroy(handle->target.crs);
  proj_context_destroy(handle->ctx);
  delete handle;
}

int create(const char* data_dir, std::int32_t source_epsg, std::int32_t target_epsg, Transform** out_handle,
           char* error, std::int32_t error_size) {
  if (out_handle != nullptr) *out_handle = nullptr;
  if (out_handle == nullptr || data_dir == nullptr || target_epsg <= 0 || source_epsg <= 0 || data_dir[0] == '\0') {
    fail(nullptr, error, error_size, kMsgArguments);
    return 0;
  }

  Transform* handle = new (std::nothrow) Transform{};
  if (handle == nullptr) {
    fail(nullptr, error, error_size, kMsgAllocation);
    return 0;
  }
  handle->owner_thread = current_thread_id();

  handle->ctx = proj_context_create();
  if (handle->ctx == nullptr) {
    delete handle;
    fail(nullptr, error, error_size, kMsgContext);
    return 0;
  }
  // Logging off, the host's directory as the one search path, no network,
  // no grid cache. The results are not tested: nothing here can fail in a
  // way that the CRS resolution below would not report.
  proj_log_level(handle->ctx, PJ_LOG_NONE);
  // PROJ 9.1 still prints some errors (such as a missing proj.db) at level
  // NONE; a logger that drops everything keeps the host's stderr clean.
  proj_log_func(handle->ctx, nullptr, [](void*, int, const char*) {});
  const char* paths[1] = {data_dir};
  proj_context_set_search_paths(handle->ctx, 1, paths);
  proj_context_set_enable_network(handle->ctx, 0);
  proj_grid_cache_set_enable(handle->ctx, 0);

  const StrictForm form = strict_form();
  if (!init_crs(*handle, handle->source, source_epsg, form) || !init_crs(*handle, handle->target, target_epsg, form)) {
    fail(handle, error, error_size, kMsgCrs);
    release(handle);
    return 0;
  }
  // After both ends resolved, so that an unresolvable geocentric code gets
  // the message above.
  if ((handle->source.kind == Geocentric && source_epsg != kGeocentricEpsg) ||
      (handle->target.kind == Geocentric && target_epsg != kGeocentricEpsg)) {
    fail(handle, error, error_size, kMsgGeocentric);
    release(handle);
    return 0;
  }
  if (!operation(*handle, source_epsg, target_epsg, form)) {
    fail(handle, error, error_size, kMsgOperation);
    release(handle);
    return 0;
  }
  find_sure_images(*handle);

  *out_handle = handle;
  succeed(error, error_size);
  return 1;
}

}  // namespace

bool operation(Transform& handle, std::int32_t source_epsg, std::int32_t target_epsg, StrictForm form) {
  // PROJ is asked between the CRSs as the database defines them, not the
  // normalized ones the handle keeps: its search differs between the two
  // and only the former matches what it does for the EPSG codes themselves.
  // The operations found are normalized afterwards.
  PJ* source = epsg_object(handle.ctx, source_epsg);
  PJ* target = epsg_object(handle.ctx, target_epsg);
  StrictChoice choice;
  if (source != nullptr && target != nullptr) choice = strict_operations(handle.ctx, source, target, form);
  proj_destroy(source);
  proj_destroy(target);
  if (choice.candidates.count > 0) {
    handle.candidates = choice.candidates;  // normalized already
    place_areas(handle.ctx, handle.candidates, handle.source);
    return true;
  }
  if (choice.op == nullptr) return false;
  handle.op = proj_normalize_for_visualization(handle.ctx, choice.op);
  proj_destroy(choice.op);
  return handle.op != nullptr;
}

bool operation(Transform& handle, std::int32_t source_epsg, std::int32_t target_epsg) {
  return operation(handle, source_epsg, target_epsg, strict_form());
}

PJ* epsg_object(PJ_CONTEXT* ctx, std::int32_t epsg) {
  char text[kEpsgTextSize];
  std::snprintf(text, sizeof text, "EPSG:%d", static_cast<int>(epsg));
  return proj_create(ctx, text);
}

bool init_crs(Transform& handle, Crs& record, std::int32_t epsg, StrictForm form) {
  PJ_CONTEXT* ctx = handle.ctx;
  PJ* object = epsg_object(ctx, epsg);
  if (object == nullptr) return false;

  record.kind = kind_of(proj_get_type(object));
  if (record.kind == Unsupported) {
    proj_destroy(object);
    return false;
  }
  record.crs = proj_normalize_for_visualization(ctx, object);
  proj_destroy(object);
  if (record.crs == nullptr) return false;

  if (!read_axes(ctx, record)) return false;

  const char* area_name = nullptr;
  if (proj_get_area_of_use(ctx, record.crs, &record.west, &record.south, &record.east, &record.north, &area_name) ==
      0) {
    return false;
  }

  PJ* geodetic = proj_crs_get_geodetic_crs(ctx, record.crs);
  if (geodetic == nullptr) return false;
  if (PJ* datum = proj_crs_get_datum(ctx, geodetic)) {
    const PJ_TYPE type = proj_get_type(datum);
    proj_destroy(datum);
    if (type == PJ_TYPE_DYNAMIC_GEODETIC_REFERENCE_FRAME) {
      proj_destroy(geodetic);
      return false;
    }
  }
  if (record.kind == Geocentric) {
    proj_destroy(geodetic);
    geodetic = proj_create(ctx, kGeocentricGeographic);
    if (geodetic == nullptr) return false;
  }
  read_geographic(ctx, geodetic, record);

  StrictChoice choice = strict_operations(ctx, record.crs, geodetic, form);
  // The area test needs one operation for every point. A CRS and its own
  // geographic CRS are joined by a single conversion throughout the EPSG
  // database; should several candidates ever come up, the CRS is refused.
  release_candidates(choice.candidates);
  if (choice.op != nullptr) {
    record.to_geographic = proj_normalize_for_visualization(ctx, choice.op);
    proj_destroy(choice.op);
  }
  proj_destroy(geodetic);
  if (record.to_geographic == nullptr) return false;
  find_sure_area(ctx, record);
  return true;
}

bool init_crs(Transform& handle, Crs& record, std::int32_t epsg) {
  return init_crs(handle, record, epsg, strict_form());
}

}  // namespace vorda::georeference

extern "C" {

VG_API int32_t vg_create(const char* data_dir, int32_t source_epsg, int32_t target_epsg, Transform** out_handle,
                         char* error, int32_t error_size) {
  try {
    return vorda::georeference::create(data_dir, source_epsg, target_epsg, out_handle, error, error_size);
  } catch (...) {
    // Nothing above throws; kept so that no exception can cross the C border.
    return 0;
  }
}

VG_API void vg_destroy(Transform* handle) {
  if (handle == nullptr) return;
  vorda::georeference::release(handle);
}

}  // extern "C"
