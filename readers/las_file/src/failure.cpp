/*
 * Formats messages printf-style, throws them as a Failure with a status, and copies them into
 * fixed caller buffers.
 */
#include "failure.hpp"

#include <cstdarg>
#include <cstdio>

namespace vlf {
namespace {

std::string vformat(const char* fmt, va_list args) {
  va_list copy;
  // The measuring pass consumes its argument list, so it gets a copy and the writing pass keeps
  // the original.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = vformat(fmt, args);
  va_end(args);
  return s;
}

void fail(int32_t status, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Failure f{status, vformat(fmt, args)};
  va_end(args);
  throw f;
}

void copy_message(const std::string& m, char* out, int32_t bytes) {
  if (!out || bytes <= 0) return;
  // One byte is kept for the NUL: 8 bytes hold at most 7 characters.
  const size_t n = m.size() < static_cast<size_t>(bytes) - 1 ? m.size() : static_cast<size_t>(bytes) - 1;
  std::memcpy(out, m.data(), n);
  out[n] = '\0';
}

}  // namespace vlf
