// Tests of the exports of VordaIndex32Native, run against the scalar and the
// SSE2 form of each direction.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "vorda/index32.h"

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#elif defined(_WIN32)
#ifndef NOMINMAX  // mingw's C++ headers define it already
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Convert = int32_t (*)(void*, int64_t, uint64_t);

struct Impl {
  const char* name;
  Convert pack;
  Convert unpack;
};

// Names the form in test output instead of dumping the struct's bytes.
void PrintTo(const Impl& impl, std::ostream* os) { *os << impl.name; }

const Impl kScalar{"scalar", id32_pack_scalar, id32_unpack_scalar};
const Impl kSse2{"sse2", id32_pack_sse2, id32_unpack_sse2};

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Index of the first byte where a and b differ, or -1; keeps failure output
// short where comparing whole vectors would print kilobytes.
long first_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return -2;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

// What packing must leave, computed from a separate copy so the model has no
// in-place ordering of its own: bytes 4i..4i+3 get the low half of index i,
// everything else keeps its value.
Bytes model_pack(const Bytes& before, size_t at, uint64_t count) {
  Bytes out = before;
  for (uint64_t i = 0; i < count; ++i)
    store32(out.data() + at + 4 * i, static_cast<uint32_t>(load64(before.data() + at + 8 * i)));
  return out;
}

// What unpacking must leave: bytes 8i..8i+7 get compact index i zero-extended.
Bytes model_unpack(const Bytes& before, size_t at, uint64_t count) {
  Bytes out = before;
  for (uint64_t i = 0; i < count; ++i) store64(out.data() + at + 8 * i, load32(before.data() + at + 4 * i));
  return out;
}

Bytes random_bytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Expanded indices that all fit: mostly random 32-bit values, with the two
// extremes mixed in.
void fill_packable(std::mt19937_64& rng, uint8_t* p, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t r = rng();
    const uint64_t v = r % 16 == 0 ? 0 : r % 16 == 1 ? 0xFFFFFFFFu : (r >> 32);
    store64(p + 8 * i, v);
  }
}

class Index32 : public ::testing::TestWithParam<Impl> {};

INSTANTIATE_TEST_SUITE_P(Impls, Index32, ::testing::Values(kScalar, kSse2),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Index32Constants, ReportVersionAndElementSizes) {
  // Catches a constant export returning the wrong size or version.
  EXPECT_EQ(id32_abi_version(), 1);
  EXPECT_EQ(id32_expanded_bytes(), 8);
  EXPECT_EQ(id32_compact_bytes(), 4);
}

TEST_P(Index32, PacksAndUnpacksTheWorkedExample) {
  // Catches a wrong compact layout, a pack that clobbers the expanded tail,
  // or an unpack that does not restore the expanded array.
  Bytes buf(40);
  for (int i = 0; i < 5; ++i) store64(buf.data() + 8 * i, i + 1);
  const Bytes expanded = buf;
  ASSERT_EQ(GetParam().pack(buf.data(), 40, 5), ID32_STATUS_OK);
  const Bytes compact{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 20), compact);
  EXPECT_EQ(Bytes(buf.begin() + 20, buf.end()), Bytes(expanded.begin() + 20, expanded.end()));
  ASSERT_EQ(GetParam().unpack(buf.data(), 40, 5), ID32_STATUS_OK);
  EXPECT_EQ(buf, expanded);
}

TEST_P(Index32, RefusesATooWideIndexAnywhereAndLeavesTheBufferAlone) {
  // Catches a value check that misses a position (first, middle, last, the
  // eight-wide, pair or odd tail of the vector check) or that writes before
  // the whole array has been checked.
  std::mt19937_64 rng(41);
  const uint64_t wide_values[] = {uint64_t{1} << 32, (uint64_t{1} << 32) | 5, uint64_t{1} << 63, ~uint64_t{0}};
  std::vector<std::pair<uint64_t, uint64_t>> cases;  // {count, position}
  for (uint64_t count = 1; count <= 24; ++count)
    for (uint64_t pos = 0; pos < count; ++pos) cases.push_back({count, pos});
  for (uint64_t count : {1001u, 4096u}) {
    cases.push_back({count, 0});
    cases.push_back({count, count / 2});
    cases.push_back({count, count - 1});
  }
  for (auto [count, pos] : cases) {
    for (uint64_t wide : wide_values) {
      SCOPED_TRACE("count " + std::to_string(count) + " position " + std::to_string(pos) + " value " +
                   std::to_string(wide));
      Bytes buf = random_bytes(rng, 8 * count + 8);
      fill_packable(rng, buf.data(), count);
      store64(buf.data() + 8 * pos, wide);
      const Bytes before = buf;
      EXPECT_EQ(GetParam().pack(buf.data(), static_cast<int64_t>(buf.size()), count), ID32_STATUS_TOO_WIDE);
      EXPECT_EQ(first_difference(buf, before), -1);
    }
  }
}

TEST_P(Index32, LargestCompactValuePacks) {
  // Catches an off-by-one in the width test: 2^32 - 1 must pack.
  Bytes buf(8 * 9);
  for (int i = 0; i < 9; ++i) store64(buf.data() + 8 * i, 0xFFFFFFFFu);
  ASSERT_EQ(GetParam().pack(buf.data(), static_cast<int64_t>(buf.size()), 9), ID32_STATUS_OK);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(load32(buf.data() + 4 * i), 0xFFFFFFFFu);
}

// A span given by an address that is never dereferenced (null or fabricated
// near the top of the address space) or by a real buffer.
struct ArgCase {
  const char* what;
  bool real;         // use a real 64-byte buffer instead of `address`
  uint64_t address;  // fabricated pointer value
  int64_t bytes;
  uint64_t count;
  int32_t status;
};

constexpr uint64_t kTop = ~uint64_t{0};  // 2^64 - 1
constexpr uint64_t k2p60 = uint64_t{1} << 60;
constexpr int64_t kMaxBytes = INT64_MAX;

const ArgCase kArgCases[] = {
    {"null, count 0, no bytes", false, 0, 0, 0, ID32_STATUS_OK},
    {"null, count 0, any length", false, 0, 123, 0, ID32_STATUS_OK},
    {"null, count 0, negative length", false, 0, -1, 0, ID32_STATUS_BAD_LENGTH},
    {"null, count 1, 8 bytes", false, 0, 8, 1, ID32_STATUS_NULL_INDICES},
    {"null, count 1, 4 bytes: length before null", false, 0, 4, 1, ID32_STATUS_BAD_LENGTH},
    {"null, count 2^60", false, 0, kMaxBytes, k2p60, ID32_STATUS_BAD_LENGTH},
    {"null, count 2^60 - 1 passes the length", false, 0, kMaxBytes, k2p60 - 1, ID32_STATUS_NULL_INDICES},
    {"count 2^61: 8 * count wraps to 0", false, 0, 0, uint64_t{1} << 61, ID32_STATUS_BAD_LENGTH},
    {"count 2^64 - 1", false, 0, kMaxBytes, kTop, ID32_STATUS_BAD_LENGTH},
    {"end exactly 2^64", false, kTop - 7, 8, 1, ID32_STATUS_BAD_LENGTH},
    {"end exactly 2^64, count 0", false, kTop - 7, 8, 0, ID32_STATUS_BAD_LENGTH},
    {"end past 2^64, count 0", false, kTop - 7, 9, 0, ID32_STATUS_BAD_LENGTH},
    {"end 2^64 - 1, count 0", false, kTop - 15, 15, 0, ID32_STATUS_OK},
    {"end far past 2^64", false, kTop - 7, kMaxBytes, k2p60 - 1, ID32_STATUS_BAD_LENGTH},
    {"one byte short", true, 0, 8 * 8 - 1, 8, ID32_STATUS_BAD_LENGTH},
    {"negative length", true, 0, -8, 1, ID32_STATUS_BAD_LENGTH},
    {"most negative length", true, 0, INT64_MIN, 0, ID32_STATUS_BAD_LENGTH},
    {"count 2^60 on a real buffer", true, 0, 64, k2p60, ID32_STATUS_BAD_LENGTH},
    {"real buffer, count 0", true, 0, 64, 0, ID32_STATUS_OK},
};

TEST(Index32Arguments, ChecksInOrderWithoutTouchingTheBuffer) {
  // Catches a check out of order, a missing count limit or wrap test, and
  // any export that reads or writes before refusing.
  const Impl impls[] = {kScalar, kSse2};
  for (const ArgCase& c : kArgCases) {
    for (const Impl& impl : impls) {
      for (Convert f : {impl.pack, impl.unpack}) {
        SCOPED_TRACE(std::string(c.what) + " / " + impl.name + (f == impl.pack ? " pack" : " unpack"));
        Bytes buf(64);
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(0xA5 ^ i);
        const Bytes before = buf;
        void* p = c.real ? buf.data() : reinterpret_cast<void*>(static_cast<uintptr_t>(c.address));
        EXPECT_EQ(f(p, c.bytes, c.count), c.status);
        EXPECT_EQ(buf, before);
      }
    }
  }
}

// One differential case: the span starts `offset` bytes past a guard, holds
// 8 * count bytes and `tail` more bytes of arbitrary content, then another
// guard. Both forms must match the model byte for byte, guards and tail
// included, in both directions.
void check_both_directions(std::mt19937_64& rng, uint64_t count, size_t offset, size_t tail) {
  constexpr size_t guard = 16;
  const size_t at = guard + offset;
  const size_t len = 8 * count + tail;
  const Bytes raw = random_bytes(rng, at + len + guard);

  Bytes packable = raw;
  fill_packable(rng, packable.data() + at, count);
  const Bytes want_pack = model_pack(packable, at, count);
  const Bytes want_unpack = model_unpack(raw, at, count);

  Bytes got[2][2];  // [impl][direction]
  const Impl impls[] = {kScalar, kSse2};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(impls[k].name);
    got[k][0] = packable;
    EXPECT_EQ(impls[k].pack(got[k][0].data() + at, static_cast<int64_t>(len), count), ID32_STATUS_OK);
    EXPECT_EQ(first_difference(got[k][0], want_pack), -1) << "pack";
    got[k][1] = raw;
    EXPECT_EQ(impls[k].unpack(got[k][1].data() + at, static_cast<int64_t>(len), count), ID32_STATUS_OK);
    EXPECT_EQ(first_difference(got[k][1], want_unpack), -1) << "unpack";
  }
  EXPECT_EQ(first_difference(got[0][0], got[1][0]), -1) << "scalar and sse2 pack differ";
  EXPECT_EQ(first_difference(got[0][1], got[1][1]), -1) << "scalar and sse2 unpack differ";
}

TEST(Index32Differential, EverySmallCountOffsetAndTail) {
  // Catches a vector path that mishandles a leftover count, an unaligned
  // start, overwrites the expanded tail or strays past the span.
  std::mt19937_64 rng(7);
  for (uint64_t count = 0; count <= 64; ++count)
    for (size_t offset = 1; offset <= 7; ++offset)
      for (size_t tail : {size_t{0}, size_t{1} + rng() % 23}) {
        SCOPED_TRACE("count " + std::to_string(count) + " offset " + std::to_string(offset) + " tail " +
                     std::to_string(tail));
        check_both_directions(rng, count, offset, tail);
      }
}

TEST(Index32Differential, RandomLargeCounts) {
  // Catches faults that only appear once the eight-wide loops run many times.
  std::mt19937_64 rng(2024);
  for (int trial = 0; trial < 24; ++trial) {
    const uint64_t count = 65 + rng() % 20000;
    const size_t offset = 1 + rng() % 7;
    const size_t tail = rng() % 24;
    SCOPED_TRACE("count " + std::to_string(count) + " offset " + std::to_string(offset));
    check_both_directions(rng, count, offset, tail);
  }
}

#if defined(__unix__) || defined(_WIN32)
// Three pages: inaccessible, read-write, inaccessible. A span placed against
// either inaccessible page faults on the first byte read or written outside it.
class GuardedPage {
 public:
#if defined(_WIN32)
  GuardedPage() : page_(page_size()) {
    void* m = VirtualAlloc(nullptr, 3 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    base_ = static_cast<uint8_t*>(m);
    DWORD old = 0;
    if (base_ != nullptr && !VirtualProtect(base_ + page_, page_, PAGE_READWRITE, &old)) {
      VirtualFree(base_, 0, MEM_RELEASE);
      base_ = nullptr;
    }
  }
  ~GuardedPage() {
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
  }
#else
  GuardedPage() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* m = mmap(nullptr, 3 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
    if (base_ != nullptr && mprotect(base_ + page_, page_, PROT_READ | PROT_WRITE) != 0) {
      munmap(base_, 3 * page_);
      base_ = nullptr;
    }
  }
  ~GuardedPage() {
    if (base_ != nullptr) munmap(base_, 3 * page_);
  }
#endif
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;
  bool ok() const { return base_ != nullptr; }
  uint8_t* begin() const { return base_ + page_; }
  uint8_t* end() const { return base_ + 2 * page_; }

 private:
#if defined(_WIN32)
  static size_t page_size() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
  }
#endif
  size_t page_;
  uint8_t* base_ = nullptr;
};

TEST_P(Index32, NeverAccessesOutsideAnExactSpan) {
  // Catches a wide load or store that reaches one element past either end
  // of a span of exactly 8 * count bytes (the test process faults).
  GuardedPage page;
  ASSERT_TRUE(page.ok());
  std::mt19937_64 rng(99);
  for (uint64_t count = 0; count <= 64; ++count) {
    const size_t len = 8 * count;
    for (uint8_t* p : {page.begin(), page.end() - len}) {
      SCOPED_TRACE("count " + std::to_string(count) + (p == page.begin() ? " at start" : " at end"));
      fill_packable(rng, p, count);
      const Bytes before(p, p + len);
      ASSERT_EQ(GetParam().pack(p, static_cast<int64_t>(len), count), ID32_STATUS_OK);
      EXPECT_EQ(first_difference(Bytes(p, p + len), model_pack(before, 0, count)), -1);
      if (count > 0) {
        store64(p + 8 * (count - 1), uint64_t{1} << 32);
        EXPECT_EQ(GetParam().pack(p, static_cast<int64_t>(len), count), ID32_STATUS_TOO_WIDE);
      }
      const Bytes compact(p, p + len);
      ASSERT_EQ(GetParam().unpack(p, static_cast<int64_t>(len), count), ID32_STATUS_OK);
      EXPECT_EQ(first_difference(Bytes(p, p + len), model_unpack(compact, 0, count)), -1);
    }
  }
}
#endif

}  // namespace
