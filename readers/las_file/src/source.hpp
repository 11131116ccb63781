// Where a file's bytes come from: a regular file read with positioned reads
// (so any number of threads may read one source at once), or a caller's
// buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vlf {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The size when opened; reads never go past it.
  virtual uint64_t size() const = 0;
  // Copies bytes [offset, offset + n), inside size(), to `out`; false when
  // the read fails or comes up short (the file shrank). Thread-safe.
  virtual bool read(uint64_t offset, size_t n, uint8_t* out) const = 0;
  // The bytes in place for a source that holds them all, else null.
  virtual const uint8_t* view() const { return nullptr; }
};

// Opens `path` without blocking (a FIFO with no writer would otherwise wait
// for one) and accepts a regular file only. Null with `error` set on failure.
std::unique_ptr<ByteSource> file_source(const std::string& path, std::string& error);
std::unique_ptr<ByteSource> memory_source(const uint8_t* data, uint64_t size);

}  // namespace vlf
