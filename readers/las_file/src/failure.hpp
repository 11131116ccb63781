// How the reader's internals report a problem: a status from the public
// header and a message that names the file and what was wrong. Thrown inside,
// caught at every export.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "vorda/las_file.h"

namespace vlf {

struct Failure {
  int32_t status;
  std::string message;
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fail(int32_t status, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Copies `m` to a caller's message buffer, NUL-terminated and cut to fit.
void copy_message(const std::string& m, char* out, int32_t bytes);

inline uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t load_le64(const uint8_t* p) {
  return static_cast<uint64_t>(load_le32(p)) | static_cast<uint64_t>(load_le32(p + 4)) << 32;
}
inline int32_t load_le32s(const uint8_t* p) { return static_cast<int32_t>(load_le32(p)); }
inline double load_le_double(const uint8_t* p) {
  const uint64_t bits = load_le64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace vlf
