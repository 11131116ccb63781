// The strict option list and its older-PROJ form.
#include "strict.hpp"

namespace vorda::georeference {

namespace {

const char *const strict_options[] = {"ALLOW_BALLPARK=NO", "ONLY_BEST=YES", nullptr};
// What PROJ 9.0 and 9.1 accept: an unknown option makes them fail the call.
const char *const no_ballpark_options[] = {"ALLOW_BALLPARK=NO", nullptr};

// True when PROJ lists at least one non-ballpark operation and every one of
// them can be instantiated. Grids are taken as available when the database
// knows them, so an operation whose grid is missing from the data directory
// is listed, found not instantiable, and refuses the pair: the same outcome
// as ONLY_BEST=YES when the best operation lacks its grid.
bool every_candidate_usable(PJ_CONTEXT *ctx, const PJ *source, const PJ *target) {
  PJ_OPERATION_FACTORY_CONTEXT *factory = proj_create_operation_factory_context(ctx, nullptr);
  if (factory == nullptr) return false;
  proj_operation_factory_context_set_allow_ballpark_transformations(ctx, factory, 0);
  proj_operation_factory_context_set_spatial_criterion(
      ctx, factory, PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
  proj_operation_factory_context_set_grid_availability_use(
      ctx, factory, PROJ_GRID_AVAILABILITY_KNOWN_AVAILABLE);
  PJ_OBJ_LIST *candidates = proj_create_operations(ctx, source, target, factory);
  proj_operation_factory_context_destroy(factory);
  if (candidates == nullptr) return false;

  const int count = proj_list_get_count(candidates);
  bool usable = count > 0;
  for (int i = 0; usable && i < count; ++i) {
    PJ *candidate = proj_list_get(ctx, candidates, i);
    usable = candidate != nullptr && proj_coordoperation_is_instantiable(ctx, candidate) != 0;
    proj_destroy(candidate);
  }
  proj_list_destroy(candidates);
  return usable;
}

}  // namespace

StrictForm strict_form_for(int major, int minor) noexcept {
  return (major > 9 || (major == 9 && minor >= 2)) ? StrictForm::OnlyBestOption
                                                   : StrictForm::CandidateCheck;
}

StrictForm strict_form() noexcept {
  const PJ_INFO info = proj_info();
  return strict_form_for(info.major, info.minor);
}

PJ *strict_crs_to_crs(PJ_CONTEXT *ctx, const PJ *source, const PJ *target, StrictForm form) {
  if (form == StrictForm::OnlyBestOption) {
    return proj_create_crs_to_crs_from_pj(ctx, source, target, nullptr, strict_options);
  }
  if (!every_candidate_usable(ctx, source, target)) return nullptr;
  return proj_create_crs_to_crs_from_pj(ctx, source, target, nullptr, no_ballpark_options);
}

}  // namespace vorda::georeference
