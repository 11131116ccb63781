// Strict CRS-to-CRS operations: no ballpark operation and only the best one.
// PROJ 9.2 says "only the best" itself (ONLY_BEST=YES); 9.0 and 9.1 refuse
// that option, so there the library makes the same decisions itself: at
// creation from the candidates that PROJ lists, and per point by running the
// best candidate for that point and nothing else.
#pragma once

#include <proj.h>

#include "transform.hpp"

namespace vorda::georeference {

enum class StrictForm {
  OnlyBestOption,  // PROJ 9.2 and newer: the option list with ONLY_BEST=YES
  CandidateCheck,  // PROJ 9.0, 9.1: ALLOW_BALLPARK=NO and the library's own choice
};

// The form that suits a PROJ release.
StrictForm strict_form_for(int major, int minor) noexcept;
// The form that suits the PROJ this process runs with (proj_info()).
StrictForm strict_form() noexcept;

// What the strict decision between two CRSs gives: `op`, one operation for
// every point (not yet normalized), or, with CandidateCheck and several
// candidates left, `candidates` to choose from per point. Neither: there is
// no strict operation. Whatever is set belongs to the caller.
struct StrictChoice {
  PJ* op = nullptr;
  Candidates candidates;
};

// The decision for source -> target (CRSs normalized for visualization).
// With OnlyBestOption, PROJ's own proj_create_crs_to_crs_from_pj with a null
// area and the strict options. With CandidateCheck, the same outcome built
// from the candidate list: ballpark operations off, partial-intersection
// area matching, grids counted as available when the database knows them.
//   - no candidate: none;
//   - one candidate, or a geocentric end (PROJ then takes the first alone):
//     that candidate, or none when it cannot be instantiated;
//   - several: all of them, for a choice per point; when none is both
//     instantiable and non-ballpark, the list is made again without the
//     operations that miss a grid, and only an empty list means none.
StrictChoice strict_operations(PJ_CONTEXT* ctx, const PJ* source, const PJ* target, StrictForm form);

// Places the area of use of every candidate in the source CRS, as boxes in
// source coordinates (`source` is the handle's vetted source record).
void place_areas(PJ_CONTEXT* ctx, Candidates& set, const Crs& source);

// Releases every PJ object of a candidate set and empties it.
void release_candidates(Candidates& set) noexcept;

// The candidate for one point given in source coordinates: among those
// whose area holds the point, the most accurate (an unknown accuracy ranks
// below every known one, a ballpark candidate below every other), the
// earlier on a tie; when no area holds it, the first usable candidate
// without grids, as PROJ does. Records it as the set's latest. Null when
// that candidate cannot run (its grid is missing) or there is none; PROJ's
// error number is then PROJ_ERR_COORD_TRANSFM_NO_OPERATION. There is never
// a fall-back to a lesser candidate.
PJ* choose(Candidates& set, PJ_COORD point) noexcept;

// choose() for a point in the source's sure cell `cell` (see sure_cell)
// where the candidate grid decides it and its candidate can run; null
// otherwise, and choose() decides.
inline PJ* choose_in_cell(Candidates& set, std::int32_t cell) noexcept {
  if (!set.on_sure_grid) return nullptr;
  const std::int32_t best = set.cells[(cell / kSureCells / 2) * kCellCount + (cell % kSureCells) / 2];
  if (best < 0 || !set.items[best].usable) return nullptr;
  set.last = best;
  return set.items[best].op;
}

}  // namespace vorda::georeference
