// Opening a file by its UTF-8 name on Windows as the readers' POSIX builds
// open theirs: the name by the UTF-16 form Windows keeps (the C library's
// fopen would read it in the ANSI code page), the file shared for reading,
// writing and deleting, so that a program still writing it, or one that
// renames, deletes or cuts it, is not locked out. Header-only and private:
// each file reader compiles it into its own library.
#pragma once

#if defined(_WIN32)
#include <string>

#include <windows.h>

namespace vorda_readers {

// The UTF-16 form of a UTF-8 name; false when the name is not UTF-8.
inline bool utf16_name(const std::string& utf8, std::wstring& out) {
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
  if (wide <= 0) return false;
  out.assign(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), wide);
  return true;
}

// The file opened for reading and shared as above; INVALID_HANDLE_VALUE
// when it cannot be (GetLastError() says why).
inline HANDLE open_shared(const std::wstring& name) {
  return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A folder cannot be opened as a file at all (access denied): told apart
// from other refusals after the open failed.
inline bool is_folder(const std::wstring& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Why the open refused, in the words of the POSIX builds' messages.
inline const char* open_error(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_SHARING_VIOLATION:
      return "another program holds it open and shares no reading";
    default:
      return "cannot be opened";
  }
}

}  // namespace vorda_readers
#endif
