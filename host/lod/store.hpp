// Where a node's points wait for their split: RawPoints and their 32-bit
// record numbers, in run order, held in memory or spilled to two unnamed
// files in the spill folder (gone when closed, even after a crash).
#pragma once

#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lod {

class Pool;

// An I/O failure of the spill files (a full disk, for one).
struct SpillError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Store {
 public:
  explicit Store(uint64_t count) : count_(count) {}
  virtual ~Store() = default;
  uint64_t count() const { return count_; }
  virtual bool in_memory() const = 0;
  // Points first .. first + n - 1: a pointer into the store, or into
  // `scratch` filled from the file. Safe from several threads at once.
  virtual const uint8_t* points(uint64_t first, uint64_t n, std::vector<uint8_t>& scratch) const = 0;
  virtual const uint32_t* ids(uint64_t first, uint64_t n, std::vector<uint32_t>& scratch) const = 0;
  // Copies points first .. first + n - 1 out; safe from several threads.
  virtual void copy_to(uint64_t first, uint64_t n, uint8_t* points, uint32_t* ids) const = 0;
  // Writes points first .. first + n - 1; disjoint ranges may be written
  // from several threads at once.
  virtual void write(uint64_t first, uint64_t n, const uint8_t* points, const uint32_t* ids) = 0;

 protected:
  uint64_t count_;
};

// Memory for a store: large buffers come straight from the system in huge
// pages where it offers them, since first touching millions of small pages
// costs more than the split that fills them.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(size_t bytes);
  ~Buffer();
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
  size_t mapped_ = 0;  // 0: from the heap
};

class MemoryStore final : public Store {
 public:
  explicit MemoryStore(uint64_t count);
  bool in_memory() const override { return true; }
  const uint8_t* points(uint64_t first, uint64_t, std::vector<uint8_t>&) const override {
    return points_.data() + first * 29;
  }
  const uint32_t* ids(uint64_t first, uint64_t, std::vector<uint32_t>&) const override {
    return reinterpret_cast<const uint32_t*>(ids_.data()) + first;
  }
  void write(uint64_t first, uint64_t n, const uint8_t* points, const uint32_t* ids) override;
  void copy_to(uint64_t first, uint64_t n, uint8_t* points, uint32_t* ids) const override;
  uint8_t* point_data() { return points_.data(); }
  uint32_t* id_data() { return reinterpret_cast<uint32_t*>(ids_.data()); }

 private:
  Buffer points_, ids_;
};

// The spill files of a build, kept open once made: a store's files come back
// here when it ends and the next store writes over them. Writing over pages
// a file already has in the page cache costs far less than having the kernel
// find, clear and list fresh ones, which is most of what a spill write costs
// otherwise. Beyond `keep` bytes of free files the ones that come back are
// closed on a thread of their own while the build goes on: dropping a
// file's pages (and waiting for those being written out) is slow.
class SpillFiles {
 public:
  SpillFiles(std::string dir, uint64_t keep) : dir_(std::move(dir)), keep_(keep) {}
  ~SpillFiles();
  SpillFiles(const SpillFiles&) = delete;
  SpillFiles& operator=(const SpillFiles&) = delete;
  // A file for `bytes`: a free one cut down to that size when it is longer
  // (so the disk holds no more than the stores need), else a new one.
  int take(uint64_t bytes);
  void give(int fd);
  // Closes the free files side by side (the kernel drops a closed file's
  // pages one file at a time) and waits for the closing thread.
  void close_free(Pool& pool);

 private:
  struct Free {
    int fd;
    uint64_t size;
  };
  void close_spare();
  void stop_closer();
  std::string dir_;
  const uint64_t keep_;
  std::mutex mutex_;
  std::vector<Free> free_;
  uint64_t free_bytes_ = 0;
  std::vector<int> spare_;  // to be closed
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread closer_;
};

// A file store is cut into parts, each its own pair of files, so that
// threads writing different parts never wait on one file's lock.
class FileStore final : public Store {
 public:
  // `starts` lists where each part after the first begins.
  FileStore(SpillFiles& files, uint64_t count, const std::vector<uint64_t>& starts = {});
  ~FileStore() override;
  bool in_memory() const override { return false; }
  const uint8_t* points(uint64_t first, uint64_t n, std::vector<uint8_t>& scratch) const override;
  const uint32_t* ids(uint64_t first, uint64_t n, std::vector<uint32_t>& scratch) const override;
  void write(uint64_t first, uint64_t n, const uint8_t* points, const uint32_t* ids) override;
  void copy_to(uint64_t first, uint64_t n, uint8_t* points, uint32_t* ids) const override;
  // Grows the store (of one part) by n points at its end: the reading pass,
  // whose count is known only at the end.
  void append(uint64_t n, const uint8_t* points, const uint32_t* ids);

 private:
  struct Part {
    uint64_t first;
    int points_fd, ids_fd;
  };
  // Calls fn(part, offset in it, count) for the pieces of first .. first+n-1.
  template <typename Fn>
  void pieces(uint64_t first, uint64_t n, Fn fn) const;
  SpillFiles& files_;
  std::vector<Part> parts_;
};

// Reads a whole store into memory, piece by piece on the pool's threads.
std::unique_ptr<MemoryStore> load(const Store& store, Pool& pool);

}  // namespace lod
