// Error and name texts written to caller buffers. One rule for every export:
// nothing when the buffer is null or its size is not positive, else snprintf
// into size bytes (truncated, always NUL-terminated).
#pragma once

#include <cstdint>

#include <proj.h>

#include "transform.hpp"

namespace vorda::georeference {

inline bool writable(const char* buffer, std::int32_t size) noexcept { return buffer != nullptr && size > 0; }

// Copies a text (null counts as "") into a caller buffer under "%s".
void copy_text(char* buffer, std::int32_t size, const char* text) noexcept;

// PROJ's text for the context's current error number, or null when the
// context has recorded none. The number is read, never cleared.
const char* proj_error_text(PJ_CONTEXT* ctx) noexcept;

// The failure text: the message, then ": " and PROJ's text when the handle
// (may be null) has a context with an error recorded.
void fail(const Transform* handle, char* error, std::int32_t error_size, const char* message) noexcept;

// copy_text of "", without a call: it runs on every successful point.
inline void succeed(char* error, std::int32_t error_size) noexcept {
  if (writable(error, error_size)) error[0] = '\0';
}

}  // namespace vorda::georeference
