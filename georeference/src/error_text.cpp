// The text rules shared by every export that writes a caller buffer.
#include "error_text.hpp"

#include <cstdio>

namespace vorda::georeference {

// Writes texts into caller buffers with snprintf, the failure text being a fixed message joined
// with what PROJ has recorded in the handle's context.
void copy_text(char* buffer, std::int32_t size, const char* text) noexcept {
  if (!writable(buffer, size)) return;
  // The writable check comes first because a negative size cast to size_t would turn into a huge
  // limit.
  std::snprintf(buffer, static_cast<std::size_t>(size), "%s", text != nullptr ? text : "");
}

const char* proj_error_text(PJ_CONTEXT* ctx) noexcept {
  if (ctx == nullptr) return nullptr;
  const int number = proj_context_errno(ctx);
  if (number == 0) return nullptr;
  return proj_context_errno_string(ctx, number);
}

void fail(const Transform* handle, char* error, std::int32_t error_size, const char* message) noexcept {
  if (!writable(error, error_size)) return;
  const char* proj_text = handle != nullptr ? proj_error_text(handle->ctx) : nullptr;
  // The message comes first, so truncation cuts PROJ's text before it: with error_size 8, "Invalid
  // handle" arrives as "Invalid".
  std::snprintf(error, static_cast<std::size_t>(error_size), "%s%s%s", message, proj_text != nullptr ? ": " : "",
                proj_text != nullptr ? proj_text : "");
}

}  // namespace vorda::georeference
