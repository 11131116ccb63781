// Where a node's points wait for their split: RawPoints and their 32-bit
// record numbers, in run order, held in memory or spilled to two unnamed
// files in the spill folder (gone when closed, even after a crash).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lod {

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
  // Writes points first .. first + n - 1; disjoint ranges may be written
  // from several threads at once.
  virtual void write(uint64_t first, uint64_t n, const uint8_t* points, const uint32_t* ids) = 0;

 protected:
  uint64_t count_;
};

class MemoryStore final : public Store {
 public:
  explicit MemoryStore(uint64_t count);
  bool in_memory() const override { return true; }
  const uint8_t* points(uint64_t first, uint64_t, std::vector<uint8_t>&) const override {
    return points_.get() + first * 29;
  }
  const uint32_t* ids(uint64_t first, uint64_t, std::vector<uint32_t>&) const override { return ids_.get() + first; }
  void write(uint64_t first, uint64_t n, const uint8_t* points, const uint32_t* ids) override;
  uint8_t* point_data() { return points_.get(); }
  uint32_t* id_data() { return ids_.get(); }

 private:
  std::unique_ptr<uint8_t[]> points_;
  std::unique_ptr<uint32_t[]> ids_;
};

class FileStore final : public Store {
 public:
  FileStore(const std::string& dir, uint64_t count);
  ~FileStore() override;
  bool in_memory() const override { return false; }
  const uint8_t* points(uint64_t first, uint64_t n, std::vector<uint8_t>& scratch) const override;
  const uint32_t* ids(uint64_t first, uint64_t n, std::vector<uint32_t>& scratch) const override;
  void write(uint64_t first, uint64_t n, const uint8_t* points, const uint32_t* ids) override;
  // Grows the store by n points at its end (the reading pass, whose count is
  // known only at the end).
  void append(uint64_t n, const uint8_t* points, const uint32_t* ids);

 private:
  int points_fd_ = -1, ids_fd_ = -1;
};

// Reads a whole store into memory.
std::unique_ptr<MemoryStore> load(const Store& store);

}  // namespace lod
