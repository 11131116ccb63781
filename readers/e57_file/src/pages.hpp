// The physical file under the E57 structure: 1024-byte pages, each ending in
// the big-endian CRC-32C of its first 1020 bytes. Sections are addressed in
// logical bytes, which run on over page ends and skip the checksums.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vef {

constexpr uint64_t kPageBytes = 1024;
constexpr uint64_t kPageData = 1020;  // bytes of a page before its checksum

// Where the bytes come from: a file or a caller's buffer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Copies bytes [offset, offset + n), all inside size(); false on an I/O error.
  virtual bool read(uint64_t offset, size_t n, uint8_t* out) = 0;
  // The bytes in place, for a source that holds them all (no copy); null
  // otherwise.
  virtual const uint8_t* view(uint64_t offset) const {
    (void)offset;
    return nullptr;
  }
};

std::unique_ptr<ByteSource> file_source(const std::string& path, std::string& error);
std::unique_ptr<ByteSource> memory_source(const uint8_t* data, uint64_t size);

// The logical offset of a physical one; false when it points into a checksum.
inline bool to_logical(uint64_t physical, uint64_t& logical) {
  if (physical % kPageBytes >= kPageData) return false;
  logical = physical / kPageBytes * kPageData + physical % kPageBytes;
  return true;
}
inline uint64_t to_physical(uint64_t logical) { return logical / kPageData * kPageBytes + logical % kPageData; }

class PagedFile {
 public:
  // `pages` whole pages of `source`, named `name` in messages.
  PagedFile(std::unique_ptr<ByteSource> source, std::string name, uint64_t pages);

  const std::string& name() const { return name_; }
  uint64_t pages() const { return pages_; }
  uint64_t logical_size() const { return pages_ * kPageData; }
  uint64_t bytes_read() const { return bytes_read_; }

  // Copies logical bytes [logical, logical + n) to `out`, checking the
  // checksum of every page it touches the first time the page is read.
  // Throws a Failure naming `what` when the range leaves the file.
  void read(uint64_t logical, size_t n, uint8_t* out, const char* what);

 private:
  const uint8_t* page(uint64_t index);

  // Pages are read 64 at a time: one read call per 64 KiB, and a packet of up
  // to 64 KiB touches at most two windows.
  static constexpr uint64_t kWindowPages = 64;

  std::unique_ptr<ByteSource> source_;
  std::string name_;
  uint64_t pages_;
  uint64_t bytes_read_ = 0;
  uint64_t window_first_ = 0, window_count_ = 0;
  std::vector<uint8_t> window_;
  const uint8_t* window_bytes_ = nullptr;  // window_ or the source's own bytes
  std::vector<bool> checked_;
};

}  // namespace vef
