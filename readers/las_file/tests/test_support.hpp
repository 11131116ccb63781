// What the reader's tests share: opening fixtures from memory or a scratch
// file, reading every record, the fields of an E57Record, and the few file
// calls that differ between POSIX and Windows (paths are UTF-8 on both, as
// the reader takes them).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#if defined(_WIN32)
inline std::wstring wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
  w.pop_back();
  return w;
}

inline std::string utf8(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
  s.pop_back();
  return s;
}
#endif

// The folder for scratch files: $TMPDIR or /tmp, on Windows the user's
// temporary folder.
inline std::string scratch_folder() {
#if defined(_WIN32)
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  std::string s = n > 0 && n <= MAX_PATH ? utf8(std::wstring(dir, n)) : std::string(".\\");
  return s.substr(0, s.size() - 1);  // without its trailing separator
#else
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
#endif
}

inline int process_id() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

inline std::FILE* open_file(const std::string& path, const char* mode) {
#if defined(_WIN32)
  return _wfopen(wide(path).c_str(), wide(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

inline bool remove_file(const std::string& path) {
#if defined(_WIN32)
  return _wremove(wide(path).c_str()) == 0;
#else
  return std::remove(path.c_str()) == 0;
#endif
}

inline bool rename_file(const std::string& from, const std::string& to) {
#if defined(_WIN32)
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

inline bool make_folder(const std::string& path) {
#if defined(_WIN32)
  return CreateDirectoryW(wide(path).c_str(), nullptr) != 0;
#else
  return ::mkdir(path.c_str(), 0700) == 0;
#endif
}

inline bool remove_folder(const std::string& path) {
#if defined(_WIN32)
  return RemoveDirectoryW(wide(path).c_str()) != 0;
#else
  return ::rmdir(path.c_str()) == 0;
#endif
}

// Cuts the file at `path` to `size` bytes through a handle of its own, as
// another program would while a reader has it open.
inline bool resize_file(const std::string& path, uint64_t size) {
#if defined(_WIN32)
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  const bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return ok;
#else
  return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
#endif
}

// A scratch file that is removed again.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& stem) {
    path = scratch_folder() + "/vlf_" + stem + "_" + std::to_string(process_id()) + "_" +
           std::to_string(reinterpret_cast<uintptr_t>(this) % 100000);
  }
  void write(const std::vector<uint8_t>& b) const {
    std::FILE* f = open_file(path, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  ~TempFile() { remove_file(path); }
};

}  // namespace vlft
