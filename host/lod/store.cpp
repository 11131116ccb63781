/*
 * Holds runs of points either in plain memory or in pooled spill files, each point as a 29-byte
 * record and a 4-byte number kept in separate buffers or files at matching positions. A file store
 * borrows descriptors from the shared pool when it is built and hands them back when it ends, so
 * the pool must outlive its stores. Reads and writes on a file store are first cut at part
 * boundaries, then done at explicit offsets. The pool's lists are guarded by one mutex, and a
 * background thread closes what exceeds the pool's limit.
 */
#include "store.hpp"

#include "pool.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace lod {
namespace {

// An unnamed file in `dir`: nothing to clean up, whatever ends the run.
int open_spill(const std::string& dir) {
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = dir + "/vorda_lod_spill_XXXXXX";
    // mkostemp fills in the X's inside `name` itself, so the unlink below removes the file just
    // created.
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) throw SpillError("cannot create a spill file in " + dir + ": " + std::strerror(errno));
  return fd;
}

// Loops because pread may return fewer bytes than asked. The offset is passed each time, so
// threads sharing a descriptor do not disturb a common file position. Reaching the end of the file
// early is an error, reported as "short".
void read_all(int fd, void* out, size_t bytes, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(out);
  while (bytes > 0) {
    const ssize_t got = pread(fd, p, bytes, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0)
      throw SpillError(std::string("spill file read failed: ") + (got < 0 ? std::strerror(errno) : "short"));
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
    // A write of zero bytes sets no errno, so it is reported as a full disk; it must throw, or the
    // loop would never end.
    if (put <= 0) throw SpillError(std::string("spill file write failed: ") + std::strerror(put < 0 ? errno : ENOSPC));
    p += put;
    bytes -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
}

}  // namespace

namespace {
constexpr size_t kHugePage = 2 << 20;
// Below this a buffer comes from the heap.
constexpr size_t kMapAbove = 4 << 20;
}  // namespace

Buffer::Buffer(size_t bytes) {
  if (bytes < kMapAbove) {
    // malloc(0) may return null, so an empty buffer asks for one byte and null keeps meaning
    // failure.
    data_ = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
    if (!data_) throw std::bad_alloc();
    return;
  }
  // Rounded up to whole huge pages: 5 MiB maps 6 MiB. The nonzero length also tells the destructor
  // to unmap rather than free.
  mapped_ = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Only a hint: if the kernel declines, the mapping still works with ordinary pages, so the
  // result is ignored.
  madvise(p, mapped_, MADV_HUGEPAGE);
  data_ = static_cast<uint8_t*>(p);
}

Buffer::~Buffer() {
  if (mapped_)
    munmap(data_, mapped_);
  else
    std::free(data_);
}

Buffer::Buffer(Buffer&& other) noexcept : data_(other.data_), mapped_(other.mapped_) {
  // Leaves the source as an empty heap buffer, whose destructor then frees null, which does
  // nothing.
  other.data_ = nullptr;
  other.mapped_ = 0;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    this->~Buffer();
    data_ = std::exchange(other.data_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

MemoryStore::MemoryStore(uint64_t count) : Store(count), points_(count * 29), ids_(count * sizeof(uint32_t)) {}

void MemoryStore::write(uint64_t first, uint64_t n, const uint8_t* points, const uint32_t* ids) {
  if (n == 0) return;
  std::memcpy(points_.data() + first * 29, points, n * 29);
  std::memcpy(id_data() + first, ids, n * sizeof(uint32_t));
}

SpillFiles::~SpillFiles() {
  // The closing thread is joined first, so the free list can then be walked without the lock.
  stop_closer();
  for (const Free& f : free_) close(f.fd);
}

void SpillFiles::stop_closer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that the closing thread cannot miss it between testing its condition
    // and going to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  if (closer_.joinable()) closer_.join();
}

void SpillFiles::close_spare() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return !spare_.empty() || stopping_; });
    // Reached with an empty list only when stopping, so files already queued are closed before the
    // thread ends.
    if (spare_.empty()) return;
    const int fd = spare_.back();
    spare_.pop_back();
    // Closing can be slow, so the lock is dropped and take() and give() need not wait for it.
    lock.unlock();
    close(fd);
    lock.lock();
  }
}

int SpillFiles::take(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_.empty()) {
      // The shortest file that holds `bytes`, else the longest: the least
      // to cut off or to add.
      size_t best = 0;
      // With free files of 10, 50 and 30 bytes, a request for 20 picks the 30 and cuts it to 20; a
      // request for 100 picks the 50, which grows as it is written. Old contents are not cleared.
      for (size_t i = 1; i < free_.size(); ++i) {
        const bool fits = free_[i].size >= bytes, best_fits = free_[best].size >= bytes;
        if (fits ? !best_fits || free_[i].size < free_[best].size : !best_fits && free_[i].size > free_[best].size)
          best = i;
      }
      const Free f = free_[best];
      free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(best));
      free_bytes_ -= f.size;
      if (f.size > bytes && ftruncate(f.fd, static_cast<off_t>(bytes)) != 0) {
        // Saved first, since close may change errno. The file has already left the free list, so
        // it must be closed here.
        const int error = errno;
        close(f.fd);
        throw SpillError(std::string("cannot cut a spill file: ") + std::strerror(error));
      }
      return f.fd;
    }
  }
  return open_spill(dir_);
}

// Takes over `fd` whichever way it ends: kept, queued or closed. Store destructors call this, so
// failures to grow a list or start the thread are swallowed and the file is closed on the spot.
void SpillFiles::give(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return;
  }
  // The size is asked of the file, since writes may have left it shorter or longer than what
  // take() was asked for.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::unique_lock<std::mutex> lock(mutex_);
  try {
    if (free_bytes_ + size <= keep_) {
      free_.push_back({fd, size});
      free_bytes_ += size;
      return;
    }
    if (!stopping_) {
      // Started at the first file over the limit, under the mutex, so two callers cannot both
      // start one.
      if (!closer_.joinable()) closer_ = std::thread([this] { close_spare(); });
      spare_.push_back(fd);
      lock.unlock();
      wake_.notify_one();
      return;
    }
  } catch (...) {
  }
  lock.unlock();
  close(fd);
}

void SpillFiles::close_free(Pool& pool) {
  std::vector<Free> files;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    files.swap(free_);
    free_bytes_ = 0;
  }
  pool.run(files.size(), [&](size_t i, unsigned) { close(files[i].fd); });
  // Stopping is permanent: a file given back later that exceeds the limit is closed by its caller.
  stop_closer();
}

FileStore::FileStore(SpillFiles& files, uint64_t count, const std::vector<uint64_t>& starts)
    : Store(count), files_(files) {
  // Starts that do not increase or lie at or past the end are dropped: for 100 points, {0, 40, 40,
  // 100} gives parts of 40 and 60. An empty store still gets one part, which append() can fill.
  std::vector<uint64_t> firsts = {0};
  for (uint64_t at : starts)
    if (at > firsts.back() && at < count) firsts.push_back(at);
  for (size_t k = 0; k < firsts.size(); ++k) {
    const uint64_t n = (k + 1 < firsts.size() ? firsts[k + 1] : count) - firsts[k];
    Part part{firsts[k], -1, -1};
    try {
      part.points_fd = files_.take(n * 29);
      part.ids_fd = files_.take(n * sizeof(uint32_t));
    } catch (...) {
      // The destructor does not run when the constructor throws, so files already taken go back
      // here.
      if (part.points_fd >= 0) files_.give(part.points_fd);
      for (Part& p : parts_) files_.give(p.points_fd), files_.give(p.ids_fd);
      throw;
    }
    parts_.push_back(part);
  }
}

FileStore::~FileStore() {
  for (Part& p : parts_) {
    files_.give(p.points_fd);
    files_.give(p.ids_fd);
  }
}

template <typename Fn>
void FileStore::pieces(uint64_t first, uint64_t n, Fn fn) const {
  // The last part that begins at or before `first`, then onward.
  size_t k = parts_.size() - 1;
  while (k > 0 && parts_[k].first > first) --k;
  uint64_t done = 0;
  while (done < n) {
    const uint64_t at = first + done;
    // The last part has no end, which lets append() write past the former count. With parts at 0
    // and 40, 25 points from 30 become 10 at offset 30 of the first and 15 at offset 0 of the
    // second.
    const uint64_t end = k + 1 < parts_.size() ? parts_[k + 1].first : UINT64_MAX;
    const uint64_t take = std::min(n - done, end - at);
    fn(parts_[k], at - parts_[k].first, take, done);
    done += take;
    ++k;
  }
}

const uint8_t* FileStore::points(uint64_t first, uint64_t n, std::vector<uint8_t>& scratch) const {
  // The scratch only grows, and the returned pointer holds until it is next filled or resized, so
  // each thread needs its own.
  if (scratch.size() < n * 29) scratch.resize(n * 29);
  pieces(first, n, [&](const Part& p, uint64_t at, uint64_t take, uint64_t done) {
    read_all(p.points_fd, scratch.data() + done * 29, take * 29, at * 29);
  });
  return scratch.data();
}

const uint32_t* FileStore::ids(uint64_t first, uint64_t n, std::vector<uint32_t>& scratch) const {
  if (scratch.size() < n) scratch.resize(n);
  pieces(first, n, [&](const Part& p, uint64_t at, uint64_t take, uint64_t done) {
    read_all(p.ids_fd, scratch.data() + done, take * sizeof(uint32_t), at * sizeof(uint32_t));
  });
  return scratch.data();
}

void FileStore::write(uint64_t first, uint64_t n, const uint8_t* points, const uint32_t* ids) {
  pieces(first, n, [&](const Part& p, uint64_t at, uint64_t take, uint64_t done) {
    write_all(p.points_fd, points + done * 29, take * 29, at * 29);
    write_all(p.ids_fd, ids + done, take * sizeof(uint32_t), at * sizeof(uint32_t));
  });
}

void FileStore::append(uint64_t n, const uint8_t* points, const uint32_t* ids) {
  // The old count is where the new points go. The count changes without a lock, so appends must
  // not overlap.
  const uint64_t at = count_;
  count_ += n;
  write(at, n, points, ids);
}

void MemoryStore::copy_to(uint64_t first, uint64_t n, uint8_t* points, uint32_t* ids) const {
  std::memcpy(points, points_.data() + first * 29, n * 29);
  std::memcpy(ids, reinterpret_cast<const uint32_t*>(ids_.data()) + first, n * sizeof(uint32_t));
}

void FileStore::copy_to(uint64_t first, uint64_t n, uint8_t* points, uint32_t* ids) const {
  pieces(first, n, [&](const Part& p, uint64_t at, uint64_t take, uint64_t done) {
    read_all(p.points_fd, points + done * 29, take * 29, at * 29);
    read_all(p.ids_fd, ids + done, take * sizeof(uint32_t), at * sizeof(uint32_t));
  });
}

std::unique_ptr<MemoryStore> load(const Store& store, Pool& pool) {
  auto out = std::make_unique<MemoryStore>(store.count());
  constexpr uint64_t kPiece = 1 << 18;
  // Rounded up, so 600000 points make three pieces, the last of 75712. Pieces fill disjoint ranges
  // of the output and need no lock.
  const uint64_t pieces = (store.count() + kPiece - 1) / kPiece;
  pool.run(pieces, [&](size_t i, unsigned) {
    const uint64_t at = i * kPiece, n = std::min<uint64_t>(kPiece, store.count() - at);
    store.copy_to(at, n, out->point_data() + at * 29, out->id_data() + at);
  });
  return out;
}

}  // namespace lod
