// Handle set-up, shared by create.cpp and the white-box tests.
#pragma once

#include <cstdint>

#include <proj.h>

#include "strict.hpp"
#include "transform.hpp"

namespace vorda::georeference {

// Resolves and vets one EPSG code into `record` (handle->source or ->target).
// On failure some PJ objects may already sit in the record; the caller
// releases them with the rest of the handle.
bool init_crs(Transform& handle, Crs& record, std::int32_t epsg, StrictForm form);
bool init_crs(Transform& handle, Crs& record, std::int32_t epsg);

// The CRS object of an EPSG code as the database defines it; null when
// PROJ cannot make it.
PJ* epsg_object(PJ_CONTEXT* ctx, std::int32_t epsg);

// The strict operation between the two codes (the handle's two ends),
// normalized for visualization, into handle.op, or the candidates to choose
// from per point into handle.candidates. False when there is neither.
bool operation(Transform& handle, std::int32_t source_epsg, std::int32_t target_epsg, StrictForm form);
bool operation(Transform& handle, std::int32_t source_epsg, std::int32_t target_epsg);

}  // namespace vorda::georeference
