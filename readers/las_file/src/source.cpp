/*
 * Serves bytes through ByteSource from either an open file or a caller's buffer. A path is opened,
 * checked to be a regular disk file and measured once, then its handle passes to a FileSource,
 * which closes it when destroyed. Each read carries its own offset, so no call depends on a shared
 * file position. The Windows and POSIX variants are chosen at compile time.
 */
#include "source.hpp"

#include <cerrno>
#include <cstring>

#include "failure.hpp"

#if defined(_WIN32)
#include <windows.h>

#include "../../common/windows_file.hpp"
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
      // ReadFile counts in 32 bits, so a request is capped at 1 GiB; a 3 GiB read takes at least
      // three passes.
      const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
      OVERLAPPED at = {};
      // The 64-bit offset goes in as two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD got = 0;
      // Success with zero bytes means end of file; without that test the loop would never finish.
      // Earlier passes may already have filled part of `out`.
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
      // A signal arrived before any byte was read, so the same request is repeated with nothing
      // advanced.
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
    // memcpy must not be given a null pointer even for zero bytes, which an empty source could
    // hold.
    if (n) std::memcpy(out, data_ + offset, n);
    return true;
  }
  const uint8_t* view() const override { return data_; }

 private:
  // Borrowed and never freed here, so the buffer must outlive this source.
  const uint8_t* data_;
  uint64_t size_;
};

}  // namespace

#if defined(_WIN32)

std::unique_ptr<ByteSource> file_source(const std::string& path, std::string& error) {
  std::wstring name;
  if (!vorda_readers::utf16_name(path, name)) {
    error = format("%s: cannot open: the name is not UTF-8", path.c_str());
    return nullptr;
  }
  // A file cut while it is read fails the reads that follow.
  HANDLE h = vorda_readers::open_shared(name);
  if (h == INVALID_HANDLE_VALUE) {
    // Saved first, because the calls made by is_folder may overwrite the thread's last error.
    const DWORD code = GetLastError();
    if (vorda_readers::is_folder(name))
      error = format("%s: not a regular file (a pipe, device or folder is not read)", path.c_str());
    else
      error = format("%s: cannot open: %s (Windows error %lu)", path.c_str(), vorda_readers::open_error(code), code);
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
  // Checks the open descriptor rather than the path, so a rename in between cannot swap the file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = format("%s: not a regular file (a FIFO, device or folder is not read)", path.c_str());
    ::close(fd);
    return nullptr;
  }
  // Non-blocking means nothing for a regular file, but the flag is cleared
  // so the reads are plainly blocking ones.
  const int fl = ::fcntl(fd, F_GETFL);
  // F_SETFL replaces the status flags as a set, hence the F_GETFL before it.
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return std::make_unique<FileSource>(fd, static_cast<uint64_t>(st.st_size));
}

#endif

std::unique_ptr<ByteSource> memory_source(const uint8_t* data, uint64_t size) {
  return std::make_unique<MemorySource>(data, size);
}

}  // namespace vlf
