/*
 * Serves logical bytes from a file or a caller's buffer, in windows of up to 64 pages, with each
 * page's checksum verified before its bytes go out. PagedFile::read checks the range and splits it
 * at page ends; page() finds each page, moves the window when the index lies outside it, and
 * verifies a page on its first use in that window. A memory source gives its bytes in place
 * through view, while a file source returns null there and is copied into window_. A failed open
 * comes back as a null source with a text; later failures are thrown.
 */
#include "pages.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "../../common/windows_file.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "crc32c.hpp"
#include "failure.hpp"

namespace vef {
namespace {

// Four pages ahead is 4096 bytes, and one page is 1024 / 64 = 16 cache lines.
constexpr uint64_t kPrefetchPages = 4, kCacheLine = 64;

// Owns the stream and closes it. position_ follows the stream's own offset, so reads that continue
// one another need no seek; the stream must arrive here at offset 0.
class FileSource final : public ByteSource {
 public:
  FileSource(std::FILE* f, uint64_t size) : file_(f), size_(size) {}
  ~FileSource() override { std::fclose(file_); }
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, size_t n, uint8_t* out) override {
    if (offset != position_) {
#if defined(_WIN32)
      if (_fseeki64(file_, static_cast<long long>(offset), SEEK_SET) != 0) return false;
#else
      if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
#endif
      position_ = offset;
    }
    const size_t got = std::fread(out, 1, n, file_);
    position_ += got;
    return got == n;
  }

 private:
  std::FILE* file_;
  uint64_t size_;
  uint64_t position_ = 0;
};

// Borrows the buffer without copying it: the bytes must outlive the reader, since view hands out
// pointers into them.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, size_t n, uint8_t* out) override {
    if (n) std::memcpy(out, data_ + offset, n);
    return true;
  }
  const uint8_t* view(uint64_t offset) const override { return data_ + offset; }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

// Out of line, so that the copy is the C library's memcpy: inlined where
// the compiler knows it is at most a page, it became rep movsq, which took
// a tenth of a decode. (GCC's noipa keeps that bound from reaching it.)
#if defined(__GNUC__) && !defined(__clang__)
#define VEF_OUT_OF_LINE __attribute__((noipa))
#else
#define VEF_OUT_OF_LINE __attribute__((noinline))
#endif
VEF_OUT_OF_LINE void copy_bytes(uint8_t* out, const uint8_t* from, size_t n) { std::memcpy(out, from, n); }

}  // namespace

// Opened without blocking and refused unless it is a regular file: a FIFO
// or a device would otherwise hang the open or the first read for ever.
std::unique_ptr<ByteSource> file_source(const std::string& path, std::string& error) {
#if defined(_WIN32)
  std::wstring name;
  if (!vorda_readers::utf16_name(path, name)) {
    error = format("%s: cannot open: the name is not UTF-8", path.c_str());
    return nullptr;
  }
  HANDLE h = vorda_readers::open_shared(name);
  if (h == INVALID_HANDLE_VALUE) {
    // Taken at once, because is_folder may change the last error.
    const DWORD code = GetLastError();
    error = vorda_readers::is_folder(name)
                ? format("%s: not a regular file", path.c_str())
                : format("%s: cannot open: %s", path.c_str(), vorda_readers::open_error(code));
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  std::FILE* f = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
  if (!f) {
    // Once _open_osfhandle succeeds the descriptor owns the handle, and closing it closes both;
    // before that the handle has to be closed itself.
    if (fd >= 0)
      _close(fd);
    else
      CloseHandle(h);
    error = format("%s: cannot open: %s", path.c_str(), std::strerror(errno));
    return nullptr;
  }
  struct _stat64 st;
  const bool regular = _fstat64(_fileno(f), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
  // O_NONBLOCK lets the open of a FIFO without a writer return, so that fstat can refuse it;
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = format("%s: cannot open: %s", path.c_str(), std::strerror(errno));
    return nullptr;
  }
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Anything but a regular file leaves flags at -1 and so f null, which leads to the refusal
  // below. A regular file gets its blocking mode back before the stream is made.
  const int flags = regular ? ::fcntl(fd, F_GETFL) : -1;
  std::FILE* f = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "rb") : nullptr;
  if (!f) {
    // Saved before close, which may overwrite errno.
    const int why = errno;
    ::close(fd);
    error = regular ? format("%s: cannot open: %s", path.c_str(), std::strerror(why))
                    : format("%s: not a regular file", path.c_str());
    return nullptr;
  }
#endif
  long long size = -1;
#if defined(_WIN32)
  if (regular && _fseeki64(f, 0, SEEK_END) == 0) size = _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) == 0) size = static_cast<long long>(ftello(f));
#endif
  // Back to byte 0, where FileSource takes its stream to start.
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    error = regular ? format("%s: cannot read: %s", path.c_str(), std::strerror(errno))
                    : format("%s: not a regular file", path.c_str());
    std::fclose(f);
    return nullptr;
  }
  return std::make_unique<FileSource>(f, static_cast<uint64_t>(size));
}

std::unique_ptr<ByteSource> memory_source(const uint8_t* data, uint64_t size) {
  return std::make_unique<MemorySource>(data, size);
}

PagedFile::PagedFile(std::unique_ptr<ByteSource> source, std::string name, uint64_t pages)
    : source_(std::move(source)), name_(std::move(name)), pages_(pages) {
  window_.resize(kWindowPages * kPageBytes);
  checked_.assign(kWindowPages, false);
}

// Returns the 1024 bytes of a verified page. The index must be below pages_, or pages_ - index
// would wrap; read ensures it. With a file source the pointer holds only until a call that moves
// the window.
const uint8_t* PagedFile::page(uint64_t index) {
  if (index < window_first_ || index >= window_first_ + window_count_) {
    // The window starts at the wanted page, not at a multiple of 64: page 70 of 100 loads min(30,
    // 64) = 30 pages, 70 to 99.
    const uint64_t count = pages_ - index < kWindowPages ? pages_ - index : kWindowPages;
    // Emptied first, so that after a read that throws, a half overwritten window_ is not taken for
    // the old pages.
    window_count_ = 0;
    errno = 0;
    window_bytes_ = source_->view(index * kPageBytes);
    if (!window_bytes_) {
      if (!source_->read(index * kPageBytes, static_cast<size_t>(count * kPageBytes), window_.data()))
        fail(VEF_STATUS_IO, "%s: read failed at byte %llu: %s", name_.c_str(),
             static_cast<unsigned long long>(index * kPageBytes),
             errno ? std::strerror(errno) : "the file shrank while being read");
      window_bytes_ = window_.data();
    }
    // Counts whole windows, those viewed in place too, and a window loaded again counts again.
    bytes_read_ += count * kPageBytes;
    window_first_ = index;
    window_count_ = count;
    checked_.assign(kWindowPages, false);
  }
  const uint64_t slot = index - window_first_;
  const uint8_t* p = window_bytes_ + slot * kPageBytes;
  if (!checked_[slot]) {
    // Pages are mostly checked one after another, straight from the
    // source's memory: asking for the pages ahead keeps the checksum from
    // waiting on memory.
    if (slot + kPrefetchPages < window_count_)
      for (uint64_t line = 0; line < kPageBytes; line += kCacheLine)
        __builtin_prefetch(p + kPrefetchPages * kPageBytes + line);
    const uint32_t stored = load_be32(p + kPageData);
    const uint32_t actual = crc32c(p, kPageData);
    if (stored != actual)
      fail(VEF_STATUS_CHECKSUM, "%s: bad checksum in page %llu (byte offset %llu): stored %08x, computed %08x",
           name_.c_str(), static_cast<unsigned long long>(index), static_cast<unsigned long long>(index * kPageBytes),
           stored, actual);
    checked_[slot] = true;
  }
  return p;
}

void PagedFile::read(uint64_t logical, size_t n, uint8_t* out, const char* what) {
  // Compared by subtraction, as logical + n could wrap. Zero bytes at exactly the end pass and
  // touch no page.
  if (logical > logical_size() || n > logical_size() - logical)
    fail(VEF_STATUS_TRUNCATED, "%s: %s runs past the end of the file (logical bytes %llu .. %llu of %llu)",
         name_.c_str(), what, static_cast<unsigned long long>(logical), static_cast<unsigned long long>(logical + n),
         static_cast<unsigned long long>(logical_size()));
  while (n > 0) {
    const uint64_t index = logical / kPageData, within = logical % kPageData;
    // 100 bytes from logical 1000 take 1020 - 1000 = 20 from page 0, then 80 from the start of
    // page 1, stepping over the checksum.
    const size_t take = static_cast<size_t>(kPageData - within < n ? kPageData - within : n);
    copy_bytes(out, page(index) + within, take);
    out += take;
    n -= take;
    logical += take;
  }
}

}  // namespace vef
