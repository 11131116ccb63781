// Small helpers shared by the fuzz targets: exactly sized heap buffers (so
// AddressSanitizer sees the first byte past the end), little-endian loads and
// stores, and a check that turns a broken invariant into a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(cond)                                  \
  do {                                                    \
    if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond); \
  } while (0)

// A heap buffer of exactly `size` bytes filled with `fill`. A size of 0 still
// owns a distinct (zero-length) allocation, so its pointer is never null.
class Buffer {
 public:
  Buffer(std::size_t size, std::uint8_t fill) : bytes_(new std::uint8_t[size]), size_(size) {
    std::memset(bytes_.get(), fill, size);
  }
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  // True when bytes [from, size) all still hold `fill`.
  bool untouched_from(std::size_t from, std::uint8_t fill) const {
    if (from >= size_) return true;
    // All bytes equal each other and the first equals fill: one memcmp of
    // the range against itself shifted by one byte.
    const std::uint8_t* p = bytes_.get() + from;
    return p[0] == fill && std::memcmp(p, p + 1, size_ - from - 1) == 0;
  }
  bool same_as(const Buffer& other) const {
    return size_ == other.size_ && std::memcmp(bytes_.get(), other.bytes_.get(), size_) == 0;
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
};

inline std::uint16_t load_le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t load_le32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline double load_double(const std::uint8_t* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_le64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }
inline void store_double(std::uint8_t* p, double v) { std::memcpy(p, &v, sizeof v); }
inline std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// splitmix64: stretches a few fuzz bytes into long inputs (lists of 16,384
// indices, thousands of records) deterministically.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(next() % n); }
};

}  // namespace fuzz
