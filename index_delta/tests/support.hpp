// Helpers of the codec's tests: lists as bytes, guarded buffers, streams.
#ifndef VORDA_INDEX_DELTA_TESTS_SUPPORT_HPP
#define VORDA_INDEX_DELTA_TESTS_SUPPORT_HPP

#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "vorda/index_delta.h"

namespace testing_idd {

using Bytes = std::vector<uint8_t>;
using List = std::vector<uint64_t>;

inline constexpr uint64_t top = 0xFFFFFFFFu;  // largest index

inline Bytes list_bytes(const List& list) {
  Bytes b(list.size() * 8);
  for (size_t i = 0; i < list.size(); ++i)
    for (int j = 0; j < 8; ++j) b[8 * i + j] = static_cast<uint8_t>(list[i] >> (8 * j));
  return b;
}

inline List bytes_list(const uint8_t* p, size_t count) {
  List list(count);
  for (size_t i = 0; i < count; ++i)
    for (int j = 0; j < 8; ++j) list[i] |= uint64_t{p[8 * i + j]} << (8 * j);
  return list;
}

// `size` usable bytes at a chosen offset from a 16-byte boundary, with
// guard bytes on both sides that must survive every call.
class Guarded {
 public:
  static constexpr size_t guard = 32;
  static constexpr uint8_t guard_byte = 0xA5;

  Guarded(size_t size, size_t offset, uint8_t fill = 0x5C)
      : storage_(size + 2 * guard + 16 + 16, guard_byte), size_(size) {
    uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data()) + guard;
    base = (base + 15) & ~uintptr_t{15};
    start_ = static_cast<size_t>(base - reinterpret_cast<uintptr_t>(storage_.data())) + offset;
    std::fill(storage_.begin() + static_cast<std::ptrdiff_t>(start_),
              storage_.begin() + static_cast<std::ptrdiff_t>(start_ + size_), fill);
  }
  uint8_t* data() { return storage_.data() + start_; }
  size_t size() const { return size_; }
  Bytes contents() { return Bytes(data(), data() + size_); }
  bool guards_intact() const {
    for (size_t i = 0; i < storage_.size(); ++i)
      if ((i < start_ || i >= start_ + size_) && storage_[i] != guard_byte) return false;
    return true;
  }

 private:
  Bytes storage_;
  size_t start_ = 0;
  size_t size_;
};

// The stream of a list through idd_encode; an empty result on failure.
inline Bytes encode(const List& list, int32_t* status = nullptr) {
  const Bytes in = list_bytes(list);
  Bytes out(8 + 4 * (list.empty() ? 0 : list.size() - 1) + 8);
  uint32_t written = 0;
  const int32_t s = idd_encode(in.data(), static_cast<int64_t>(in.size()), static_cast<int32_t>(list.size()),
                               out.data(), static_cast<int64_t>(out.size()), &written);
  if (status) *status = s;
  if (s != IDD_STATUS_OK) return {};
  out.resize(written);
  return out;
}

// The list of a stream through idd_decode; the status in *status.
inline List decode(const Bytes& stream, int32_t* status) {
  Bytes out(8 * 16384);
  uint32_t count = 0;
  *status = idd_decode(stream.data(), static_cast<int64_t>(stream.size()), out.data(), static_cast<int64_t>(out.size()),
                       &count);
  if (*status != IDD_STATUS_OK) return {};
  return bytes_list(out.data(), count);
}

// The largest d(k) each form holds.
inline uint32_t form_max_d(uint32_t width) {
  switch (width) {
    case 0:
      return 0;
    case 8:
      return 1;
    case 1:
      return 0xFF;
    case 2:
      return 0xFFFF;
    default:
      return 0xFFFFFFFFu;
  }
}

// A random encodable list of `count` indices in form `width`: every d(k)
// fits the form and, for count >= 2, one of them is the form's largest so
// that no narrower form fits. Absolute lists use gaps up to 2^18.
inline List random_list(std::mt19937_64& rng, uint32_t count, uint32_t width) {
  const uint32_t dmax = width == 4 ? (1u << 18) : form_max_d(width);
  const uint64_t last_room = uint64_t{dmax + 1} * (count > 0 ? count - 1 : 0);
  std::uniform_int_distribution<uint64_t> start(0, top - last_room);
  std::uniform_int_distribution<uint32_t> d(0, dmax);
  List list(count);
  list[0] = start(rng);
  const uint32_t forced = count > 1 ? std::uniform_int_distribution<uint32_t>(1, count - 1)(rng) : 0;
  for (uint32_t k = 1; k < count; ++k) list[k] = list[k - 1] + 1 + (k == forced ? dmax : d(rng));
  return list;
}

}  // namespace testing_idd

#endif
