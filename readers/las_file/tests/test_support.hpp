// What the reader's tests share: opening fixtures from memory or a scratch
// file, reading every record, and the fields of an E57Record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "las_writer.hpp"
#include "vorda/las_file.h"

namespace vlft {

struct Rec {
  double x, y, z, intensity;
  uint8_t red, green, blue, colour_invalid, intensity_invalid, point_invalid, reserved0, reserved1;
};

inline Rec rec(const uint8_t* p) {
  Rec r;
  std::memcpy(&r.x, p, 8);
  std::memcpy(&r.y, p + 8, 8);
  std::memcpy(&r.z, p + 16, 8);
  std::memcpy(&r.intensity, p + 24, 8);
  r.red = p[32];
  r.green = p[33];
  r.blue = p[34];
  r.colour_invalid = p[35];
  r.intensity_invalid = p[36];
  r.point_invalid = p[37];
  r.reserved0 = p[38];
  r.reserved1 = p[39];
  return r;
}

// An open reader over bytes kept alive beside it.
struct Opened {
  std::vector<uint8_t> bytes;
  VlfReader* reader = nullptr;
  int32_t status = -1;
  std::string message;
  Opened() = default;
  Opened(std::vector<uint8_t> b, uint32_t flags = 0) : bytes(std::move(b)) {
    char text[512] = "unset";
    status = vlf_open_memory(bytes.data(), bytes.size(), "test.las", flags, &reader, text, sizeof text);
    message = text;
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() { vlf_close(reader); }
  VlfInfo info() const {
    VlfInfo i{};
    EXPECT_EQ(vlf_info(reader, &i), VLF_STATUS_OK);
    return i;
  }
};

// Every record of the reader, `chunk` at a time through vlf_read.
inline std::vector<uint8_t> read_all(VlfReader* r, int32_t chunk = 1000) {
  std::vector<uint8_t> all, buf(static_cast<size_t>(chunk) * VLF_RECORD_SIZE);
  int32_t n = 0;
  while (true) {
    const int32_t s = vlf_read(r, buf.data(), static_cast<int64_t>(buf.size()), chunk, &n);
    EXPECT_EQ(s, VLF_STATUS_OK);
    if (s != VLF_STATUS_OK || n == 0) break;
    all.insert(all.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n) * VLF_RECORD_SIZE);
  }
  return all;
}

// A scratch file that is removed again.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& stem) {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/vlf_" + stem + "_" + std::to_string(::getpid()) + "_" +
           std::to_string(reinterpret_cast<uintptr_t>(this) % 100000);
  }
  void write(const std::vector<uint8_t>& b) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  ~TempFile() { std::remove(path.c_str()); }
};

}  // namespace vlft
