// Strict CRS-to-CRS operations: no ballpark operation and only the best one.
// PROJ 9.2 says "only the best" itself (ONLY_BEST=YES); 9.0 and 9.1 refuse
// that option, so there the library enforces it by listing the candidates.
#pragma once

#include <proj.h>

namespace vorda::georeference {

enum class StrictForm {
  OnlyBestOption,    // PROJ 9.2 and newer: the option list with ONLY_BEST=YES
  CandidateCheck,    // PROJ 9.0, 9.1: ALLOW_BALLPARK=NO and the library's own check
};

// The form that suits a PROJ release.
StrictForm strict_form_for(int major, int minor) noexcept;
// The form that suits the PROJ this process runs with (proj_info()).
StrictForm strict_form() noexcept;

// proj_create_crs_to_crs_from_pj with a null area and the strict options of
// the given form; null when PROJ yields nothing or (CandidateCheck) when a
// non-ballpark candidate cannot be instantiated from the data directory.
PJ *strict_crs_to_crs(PJ_CONTEXT *ctx, const PJ *source, const PJ *target, StrictForm form);

}  // namespace vorda::georeference
