// vg_crs_info, vg_axis_info, vg_operation_info: read-only views of a handle.
#include "error_text.hpp"
#include "transform.hpp"

namespace vorda::georeference {

namespace {

// Answers questions about a handle's two CRS records and its operation without transforming a
// point. The CRS and axis queries first pick a record by index, 0 for the source and 1 for the
// target, and return 0 when there is none. Texts are copied into the caller's buffers, so nothing
// handed out points into PROJ's memory. The exports at the end only forward to the functions in
// the unnamed namespace.
const Crs* chosen(const Transform* handle, std::uint32_t which) {
  if (handle == nullptr || which >= 2) return nullptr;
  return which == 0 ? &handle->source : &handle->target;
}

// Each output is optional: a null pointer skips that value and the result is still 1.
int crs_info(const Transform* handle, std::uint32_t which, std::int32_t* out_kind, std::int32_t* out_axis_count,
             double* out_axis_units, double* out_area, char* name, std::int32_t name_size) {
  const Crs* crs = chosen(handle, which);
  if (crs == nullptr) return 0;
  if (out_kind != nullptr) *out_kind = crs->kind;
  if (out_axis_count != nullptr) *out_axis_count = crs->axis_count;
  if (out_axis_units != nullptr) {
    // Three values are written whatever axis_count says, so the caller's array needs room for
    // three doubles.
    for (int i = 0; i < 3; ++i) out_axis_units[i] = crs->axis_unit[i];
  }
  if (out_area != nullptr) {
    out_area[0] = crs->west;
    out_area[1] = crs->south;
    out_area[2] = crs->east;
    out_area[3] = crs->north;
  }
  copy_text(name, name_size, proj_get_name(crs->crs));
  return 1;
}

int axis_info(const Transform* handle, std::uint32_t which, std::int32_t axis, double* out_unit_factor, char* unit_name,
              std::int32_t unit_name_size, char* direction, std::int32_t direction_size) {
  const Crs* crs = chosen(handle, which);
  // The axis counts from 0: with axis_count 2, axes 0 and 1 pass and 2 is refused.
  if (crs == nullptr || axis < 0 || axis >= crs->axis_count) return 0;
  // PROJ returns a new object here, which each path past the null check must destroy.
  PJ* system = proj_crs_get_coordinate_system(handle->ctx, crs->crs);
  if (system == nullptr) return 0;
  const char* unit = nullptr;
  const char* axis_direction = nullptr;
  const int result = proj_cs_get_axis_info(handle->ctx, system, axis, nullptr, nullptr, &axis_direction,
                                           out_unit_factor, &unit, nullptr, nullptr);
  if (result != 0) {
    // Both strings belong to the coordinate system, so they are copied before it is destroyed.
    // When PROJ fails, the text buffers stay untouched.
    copy_text(unit_name, unit_name_size, unit);
    copy_text(direction, direction_size, axis_direction);
  }
  proj_destroy(system);
  return result;
}

// Accuracy that PROJ gives when it knows none.
constexpr double kUnknownAccuracy = -1.0;

int operation_info(Transform* handle, char* name, std::int32_t name_size, double* out_accuracy) {
  if (handle == nullptr) return 0;
  // `last` is an object this function must release; `subject` only borrows, from `last` or from
  // the handle.
  PJ* last = nullptr;
  const PJ* subject = nullptr;
  if (handle->candidates.count > 0) {
    // The candidate chosen for the latest point. Before any, nothing: like
    // PROJ's own set of operations, which has no name and no accuracy.
    const Candidates& set = handle->candidates;
    // choose() records a candidate even when it cannot run, so this may name one that transformed
    // nothing, or have a null op.
    if (set.last >= 0) subject = set.items[set.last].op;
  } else {
    last = proj_trans_get_last_used_operation(handle->op);
    subject = last != nullptr ? last : handle->op;
  }
  // Must run before `last` is destroyed, since the name lives inside that object.
  copy_text(name, name_size, subject != nullptr ? proj_get_name(subject) : nullptr);
  if (out_accuracy != nullptr) {
    *out_accuracy = subject != nullptr ? proj_coordoperation_get_accuracy(handle->ctx, subject) : kUnknownAccuracy;
  }
  // Null when the handle has candidates or PROJ gave no last operation; proj_destroy accepts null.
  proj_destroy(last);
  return 1;
}

}  // namespace

}  // namespace vorda::georeference

extern "C" {

VG_API int32_t vg_crs_info(const Transform* handle, uint32_t which, int32_t* out_kind, int32_t* out_axis_count,
                           double* out_axis_units, double* out_area, char* name, int32_t name_size) {
  return vorda::georeference::crs_info(handle, which, out_kind, out_axis_count, out_axis_units, out_area, name,
                                       name_size);
}

VG_API int32_t vg_axis_info(const Transform* handle, uint32_t which, int32_t axis, double* out_unit_factor,
                            char* unit_name, int32_t unit_name_size, char* direction, int32_t direction_size) {
  return vorda::georeference::axis_info(handle, which, axis, out_unit_factor, unit_name, unit_name_size, direction,
                                        direction_size);
}

// Returns 0 only for a null handle. With candidates and no point chosen yet it returns 1 with an
// empty name and accuracy -1.
VG_API int32_t vg_operation_info(Transform* handle, char* name, int32_t name_size, double* out_accuracy) {
  return vorda::georeference::operation_info(handle, name, name_size, out_accuracy);
}

}  // extern "C"
