#include "source.hpp"

#include <cerrno>
#include <cstring>

#include "failure.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vlf {
namespace {

#if defined(_WIN32)

class FileSource final : public ByteSource {
 public:
  FileSource(HANDLE h, uint64_t size) : handle_(h), size_(size) {}
  ~FileSource() override { CloseHandle(handle_); }
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, size_t n, uint8_t* out) const override {
    while (n > 0) {
      const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
      OVERLAPPED at = {};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD got = 0;
      if (!ReadFile(handle_, out, want, &got, &at) || got == 0) return false;
      out += got;
      offset += got;
      n -= got;
    }
    return true;
  }

 private:
  HANDLE handle_;
  uint64_t size_;
};

#else

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, size_t n, uint8_t* out) const override {
    while (n > 0) {
      const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      offset += static_cast<uint64_t>(got);
      n -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_;
};

#endif

class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, size_t n, uint8_t* out) const override {
    if (n) std::memcpy(out, data_ + offset, n);
    return true;
  }
  const uint8_t* view() const override { return data_; }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

}  // namespace

#if defined(_WIN32)

namespace {

// Why CreateFileW refused, in the words of the POSIX build's messages.
const char* open_error(DWORD code) {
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

}  // namespace

std::unique_ptr<ByteSource> file_source(const std::string& path, std::string& error) {
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
  if (wide <= 0) {
    error = format("%s: cannot open: the name is not UTF-8", path.c_str());
    return nullptr;
  }
  std::wstring name(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, name.data(), wide);
  // Shared as a POSIX open shares: a program still writing the file, or one
  // that renames, deletes or cuts it, is not locked out (a cut file fails
  // the reads that follow).
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A folder cannot be opened as a file at all (access denied).
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      error = format("%s: not a regular file (a pipe, device or folder is not read)", path.c_str());
    else
      error = format("%s: cannot open: %s (Windows error %lu)", path.c_str(), open_error(code), code);
    return nullptr;
  }
  LARGE_INTEGER size;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    error = format("%s: not a regular file (a pipe, device or folder is not read)", path.c_str());
    return nullptr;
  }
  return std::make_unique<FileSource>(h, static_cast<uint64_t>(size.QuadPart));
}

#else

std::unique_ptr<ByteSource> file_source(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = format("%s: cannot open: %s", path.c_str(), std::strerror(errno));
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = format("%s: not a regular file (a FIFO, device or folder is not read)", path.c_str());
    ::close(fd);
    return nullptr;
  }
  // Non-blocking means nothing for a regular file, but the flag is cleared
  // so the reads are plainly blocking ones.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return std::make_unique<FileSource>(fd, static_cast<uint64_t>(st.st_size));
}

#endif

std::unique_ptr<ByteSource> memory_source(const uint8_t* data, uint64_t size) {
  return std::make_unique<MemorySource>(data, size);
}

}  // namespace vlf
