#include "store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lod {
namespace {

// An unnamed file in `dir`: nothing to clean up, whatever ends the run.
int open_spill(const std::string& dir) {
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = dir + "/vorda_lod_spill_XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) throw SpillError("cannot create a spill file in " + dir + ": " + std::strerror(errno));
  return fd;
}

void read_all(int fd, void* out, size_t bytes, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(out);
  while (bytes > 0) {
    const ssize_t got = pread(fd, p, bytes, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw SpillError(std::string("spill file read failed: ") + (got < 0 ? std::strerror(errno) : "short"));
    p += got;
    bytes -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
}

void write_all(int fd, const void* in, size_t bytes, uint64_t offset) {
  const auto* p = static_cast<const uint8_t*>(in);
  while (bytes > 0) {
    const ssize_t put = pwrite(fd, p, bytes, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw SpillError(std::string("spill file write failed: ") + std::strerror(put < 0 ? errno : ENOSPC));
    p += put;
    bytes -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
}

}  // namespace

MemoryStore::MemoryStore(uint64_t count)
    : Store(count), points_(new uint8_t[count * 29 + 1]), ids_(new uint32_t[count + 1]) {}

void MemoryStore::write(uint64_t first, uint64_t n, const uint8_t* points, const uint32_t* ids) {
  if (n == 0) return;
  std::memcpy(points_.get() + first * 29, points, n * 29);
  std::memcpy(ids_.get() + first, ids, n * sizeof(uint32_t));
}

FileStore::FileStore(const std::string& dir, uint64_t count) : Store(count) {
  points_fd_ = open_spill(dir);
  try {
    ids_fd_ = open_spill(dir);
  } catch (...) {
    close(points_fd_);
    throw;
  }
}

FileStore::~FileStore() {
  close(points_fd_);
  close(ids_fd_);
}

const uint8_t* FileStore::points(uint64_t first, uint64_t n, std::vector<uint8_t>& scratch) const {
  if (scratch.size() < n * 29) scratch.resize(n * 29);
  read_all(points_fd_, scratch.data(), n * 29, first * 29);
  return scratch.data();
}

const uint32_t* FileStore::ids(uint64_t first, uint64_t n, std::vector<uint32_t>& scratch) const {
  if (scratch.size() < n) scratch.resize(n);
  read_all(ids_fd_, scratch.data(), n * sizeof(uint32_t), first * sizeof(uint32_t));
  return scratch.data();
}

void FileStore::write(uint64_t first, uint64_t n, const uint8_t* points, const uint32_t* ids) {
  write_all(points_fd_, points, n * 29, first * 29);
  write_all(ids_fd_, ids, n * sizeof(uint32_t), first * sizeof(uint32_t));
}

void FileStore::append(uint64_t n, const uint8_t* points, const uint32_t* ids) {
  write(count_, n, points, ids);
  count_ += n;
}

std::unique_ptr<MemoryStore> load(const Store& store) {
  auto out = std::make_unique<MemoryStore>(store.count());
  std::vector<uint8_t> scratch_points;
  std::vector<uint32_t> scratch_ids;
  // In pieces, so the scratch stays small beside the store itself.
  constexpr uint64_t kPiece = 1 << 20;
  for (uint64_t at = 0; at < store.count(); at += kPiece) {
    const uint64_t n = std::min<uint64_t>(kPiece, store.count() - at);
    out->write(at, n, store.points(at, n, scratch_points), store.ids(at, n, scratch_ids));
  }
  return out;
}

}  // namespace lod
