// The strict option list and its older-PROJ form.
#include "strict.hpp"

#include <new>

namespace vorda::georeference {

namespace {

const char *const strict_options[] = {"ALLOW_BALLPARK=NO", "ONLY_BEST=YES", nullptr};

// The candidates as PROJ 9.2 lists them for ONLY_BEST, in PROJ's ranking
// order, or null.
PJ_OBJ_LIST *list_candidates(PJ_CONTEXT *ctx, const PJ *source, const PJ *target,
                             PROJ_GRID_AVAILABILITY_USE grids) {
  PJ_OPERATION_FACTORY_CONTEXT *factory = proj_create_operation_factory_context(ctx, nullptr);
  if (factory == nullptr) return nullptr;
  proj_operation_factory_context_set_allow_ballpark_transformations(ctx, factory, 0);
  proj_operation_factory_context_set_spatial_criterion(
      ctx, factory, PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
  proj_operation_factory_context_set_grid_availability_use(ctx, factory, grids);
  PJ_OBJ_LIST *list = proj_create_operations(ctx, source, target, factory);
  proj_operation_factory_context_destroy(factory);
  return list;
}

int count_of(const PJ_OBJ_LIST *list) { return list != nullptr ? proj_list_get_count(list) : 0; }

bool geocentric(const PJ *crs) { return proj_get_type(crs) == PJ_TYPE_GEOCENTRIC_CRS; }

// Takes the first entry of the list alone and destroys the list; null when
// it cannot be instantiated.
PJ *first_alone(PJ_CONTEXT *ctx, PJ_OBJ_LIST *list) {
  PJ *first = proj_list_get(ctx, list, 0);
  proj_list_destroy(list);
  if (first != nullptr && proj_coordoperation_is_instantiable(ctx, first) == 0) {
    proj_destroy(first);
    return nullptr;
  }
  return first;
}

// Fills `set` from a list of several candidates, taking over the list.
// `runnable` tells whether any candidate is both instantiable and free of
// ballpark steps. False (set released) when memory runs out.
bool fill(PJ_CONTEXT *ctx, PJ_OBJ_LIST *list, Candidates &set, bool &runnable) {
  const int count = count_of(list);
  set.list = list;
  set.items = new (std::nothrow) Candidate[static_cast<unsigned>(count)];
  if (set.items == nullptr) {
    release_candidates(set);
    return false;
  }
  set.count = count;
  runnable = false;
  for (int i = 0; i < count; ++i) {
    PJ *candidate = proj_list_get(ctx, list, i);
    if (candidate == nullptr) continue;  // never chosen usable; PROJ cannot run it either
    const bool usable = proj_coordoperation_is_instantiable(ctx, candidate) != 0;
    const bool ballpark = proj_coordoperation_has_ballpark_transformation(ctx, candidate) != 0;
    Candidate &item = set.items[i];
    item.op = proj_normalize_for_visualization(ctx, candidate);
    item.usable = usable && item.op != nullptr;
    if (item.usable && !ballpark) runnable = true;
    if (item.usable && set.fallback < 0 &&
        proj_coordoperation_get_grid_used_count(ctx, candidate) == 0) {
      set.fallback = i;
    }
    proj_destroy(candidate);
  }
  // PROJ prepares the candidates' areas in the source CRS on the first
  // suggestion; asking once here keeps that work (and its allocations) out
  // of the per-point calls.
  proj_get_suggested_operation(ctx, list, PJ_FWD, proj_coord(0.0, 0.0, 0.0, 0.0));
  return true;
}

StrictChoice candidate_check(PJ_CONTEXT *ctx, const PJ *source, const PJ *target) {
  StrictChoice choice;
  PJ_OBJ_LIST *list = list_candidates(ctx, source, target, PROJ_GRID_AVAILABILITY_KNOWN_AVAILABLE);
  const int count = count_of(list);
  if (count == 0) {
    proj_list_destroy(list);
    return choice;
  }
  if (count == 1 || geocentric(source) || geocentric(target)) {
    choice.op = first_alone(ctx, list);
    return choice;
  }
  bool runnable = false;
  if (!fill(ctx, list, choice.candidates, runnable)) return choice;
  if (runnable) return choice;

  // Nothing on the list can run: list again without the operations that
  // miss a grid, which may bring up other paths.
  release_candidates(choice.candidates);
  list = list_candidates(ctx, source, target,
                         PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID);
  const int left = count_of(list);
  if (left == 0) {
    proj_list_destroy(list);
  } else if (left == 1) {
    choice.op = first_alone(ctx, list);
  } else {
    fill(ctx, list, choice.candidates, runnable);
  }
  return choice;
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

StrictChoice strict_operations(PJ_CONTEXT *ctx, const PJ *source, const PJ *target,
                               StrictForm form) {
  if (form == StrictForm::OnlyBestOption) {
    StrictChoice choice;
    choice.op = proj_create_crs_to_crs_from_pj(ctx, source, target, nullptr, strict_options);
    return choice;
  }
  return candidate_check(ctx, source, target);
}

void release_candidates(Candidates &set) noexcept {
  for (std::int32_t i = 0; i < set.count; ++i) proj_destroy(set.items[i].op);
  delete[] set.items;
  proj_list_destroy(set.list);
  set = Candidates{};
}

PJ *choose(PJ_CONTEXT *ctx, Candidates &set, PJ_COORD point) noexcept {
  std::int32_t best = proj_get_suggested_operation(ctx, set.list, PJ_FWD, point);
  if (best < 0 || best >= set.count) best = set.fallback;
  if (best >= 0) set.last = best;
  const Candidate *chosen = best >= 0 ? &set.items[best] : nullptr;
  if (chosen != nullptr && chosen->usable) return chosen->op;
  // The error number is set through a PJ object of the context: the chosen
  // candidate's, else any.
  const PJ *carrier = chosen != nullptr ? chosen->op : nullptr;
  for (std::int32_t i = 0; carrier == nullptr && i < set.count; ++i) carrier = set.items[i].op;
  if (carrier != nullptr) {
    proj_errno_reset(carrier);
    proj_errno_set(carrier, PROJ_ERR_COORD_TRANSFM_NO_OPERATION);
  }
  return nullptr;
}

}  // namespace vorda::georeference
