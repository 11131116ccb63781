// One block of memory holding a call's list, stream and result slot, so
// that a test can place them against each other and see every byte a call
// changed.
#ifndef VORDA_INDEX_DELTA_TESTS_ARENA_HPP
#define VORDA_INDEX_DELTA_TESTS_ARENA_HPP

#include <cstdint>
#include <cstring>
#include <vector>

namespace testing_idd {

class Arena {
 public:
  static constexpr size_t size = 4096;

  Arena() : bytes_(size + 16) {
    for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<uint8_t>(0x3C + 7 * i);
    const uintptr_t p = reinterpret_cast<uintptr_t>(bytes_.data());
    base_ = bytes_.data() + ((16 - p % 16) % 16);
  }
  uint8_t* at(size_t offset) { return base_ + offset; }
  uint32_t* slot_at(size_t offset) { return reinterpret_cast<uint32_t*>(base_ + offset); }
  size_t offset_of(const void* p) const { return static_cast<size_t>(static_cast<const uint8_t*>(p) - base_); }
  std::vector<uint8_t> snapshot() const { return std::vector<uint8_t>(base_, base_ + size); }

 private:
  std::vector<uint8_t> bytes_;
  uint8_t* base_;
};

// A pointer to an address where no memory is, for the span rules; never
// dereferenced by a call that fails its argument checks.
template <typename T = uint8_t>
T* fake(uint64_t address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

}  // namespace testing_idd

#endif
