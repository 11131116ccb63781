// Helpers shared by the split tests: guarded buffers, point arrays, a plain
// reference split, fabricated addresses.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "vorda/point_quantize.h"

namespace split_test {

inline constexpr size_t kRec = 29;
inline constexpr size_t kGuard = 64;

// A buffer with guard bytes on both sides, filled with a pattern, that can
// tell whether anything (inside or around it) was written since snapshot().
class Guarded {
 public:
  explicit Guarded(size_t size = 0) : bytes_(size + 2 * kGuard), size_(size) {
    for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<uint8_t>(0xA5 ^ (i * 7));
    snapshot();
  }
  uint8_t* data() { return bytes_.data() + kGuard; }
  const uint8_t* data() const { return bytes_.data() + kGuard; }
  int32_t len() const { return static_cast<int32_t>(size_); }
  size_t size() const { return size_; }
  void snapshot() { saved_ = bytes_; }
  bool unchanged() const { return bytes_ == saved_; }
  // Bytes outside [data, data + used) are as they were at snapshot().
  bool untouched_beyond(size_t used) const {
    for (size_t i = 0; i < bytes_.size(); ++i)
      if ((i < kGuard || i >= kGuard + used) && bytes_[i] != saved_[i]) return false;
    return true;
  }
  void fill_from(const std::vector<uint8_t>& v) {
    std::memcpy(data(), v.data(), v.size() < size_ ? v.size() : size_);
    snapshot();
  }
  std::vector<uint8_t> prefix(size_t n) const { return {data(), data() + n}; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> saved_;
  size_t size_;
};

inline void put_f64(uint8_t* p, double v) { std::memcpy(p, &v, 8); }
inline double get_f64(const uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t get_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void put_u64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline uint32_t get_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// n records whose coordinate on `axis` is coord[i]; the other bytes are
// distinct per record so that a copy of the wrong record shows.
inline std::vector<uint8_t> make_points(const std::vector<double>& coord, uint32_t axis = 0) {
  std::vector<uint8_t> v(coord.size() * kRec);
  for (size_t i = 0; i < coord.size(); ++i) {
    uint8_t* r = v.data() + i * kRec;
    for (size_t b = 0; b < kRec; ++b) r[b] = static_cast<uint8_t>(i * 31 + b * 3 + 1);
    put_f64(r + 8 * axis, coord[i]);
  }
  return v;
}

inline std::vector<uint8_t> record(const std::vector<uint8_t>& points, size_t i) {
  return {points.begin() + i * kRec, points.begin() + (i + 1) * kRec};
}

// Concatenates the given records of `points`, in that order.
inline std::vector<uint8_t> records(const std::vector<uint8_t>& points, const std::vector<uint64_t>& idx) {
  std::vector<uint8_t> out;
  for (uint64_t i : idx) {
    auto r = record(points, i);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// The split as the rules state it, for comparison: positions from the plain
// formula in 128-bit arithmetic, halves by an if/else chain.
struct Reference {
  std::vector<uint64_t> samples, lower, upper;  // run positions
};

inline uint64_t plain_position(uint64_t n, uint64_t s, uint64_t t) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(n) * (2 * t + 1) / (2 * s));
}

// coord(i) gives the coordinate of run position i.
template <class Coord>
Reference reference_split(uint64_t n, uint32_t s, double split, Coord coord) {
  Reference r;
  uint64_t t = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (t < s && i == plain_position(n, s, t)) {
      r.samples.push_back(i);
      ++t;
      continue;
    }
    const double v = coord(i);
    bool up;
    if (v != v || split != split)
      up = true;
    else if (v < split)
      up = false;
    else if (v > split)
      up = true;
    else
      up = r.lower.size() > r.upper.size();
    (up ? r.upper : r.lower).push_back(i);
  }
  return r;
}

// An address that is never dereferenced.
template <class T = uint8_t>
T* fake(uint64_t address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}
inline constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();  // 2^64 - 1

struct State {
  uint64_t total, processed, next_sample, lower, upper;
  uint32_t s, taken, axis, reserved;
  uint64_t split_bits;
};

inline State read_state(const uint8_t* p) {
  return {get_u64(p),      get_u64(p + 8),  get_u64(p + 16), get_u64(p + 24), get_u64(p + 32),
          get_u32(p + 40), get_u32(p + 44), get_u32(p + 48), get_u32(p + 52), get_u64(p + 56)};
}

inline bool operator==(const State& a, const State& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The outcome of a whole split in copied form.
struct SplitResult {
  int32_t status = 0;
  std::vector<uint8_t> samples, lower, upper;  // records, halves concatenated over blocks
  std::array<uint8_t, 64> state{};
};

// Streams `points` through vop_init and vop_block, cut into the given block sizes.
inline SplitResult stream_split(const std::vector<uint8_t>& points, uint32_t s, uint32_t axis, double split,
                                const std::vector<uint32_t>& cuts) {
  SplitResult r;
  const int64_t n = static_cast<int64_t>(points.size() / kRec);
  r.status = vop_init(r.state.data(), n, s, axis, split);
  if (r.status) return r;
  r.samples.assign(s * kRec, 0);
  size_t at = 0;
  for (uint32_t c : cuts) {
    std::vector<uint8_t> lo(c * kRec + 1), up(c * kRec + 1);
    const State before = read_state(r.state.data());
    r.status = vop_block(r.state.data(), points.data() + at * kRec, static_cast<int32_t>(c * kRec), c, r.samples.data(),
                         static_cast<int32_t>(r.samples.size()), lo.data(), static_cast<int32_t>(lo.size()), up.data(),
                         static_cast<int32_t>(up.size()));
    if (r.status) return r;
    const State after = read_state(r.state.data());
    r.lower.insert(r.lower.end(), lo.begin(), lo.begin() + (after.lower - before.lower) * kRec);
    r.upper.insert(r.upper.end(), up.begin(), up.begin() + (after.upper - before.upper) * kRec);
    at += c;
  }
  return r;
}

// Block sizes of 1 .. max that add up to n.
inline std::vector<uint32_t> random_cuts(uint64_t n, uint32_t max, std::mt19937_64& rng) {
  std::vector<uint32_t> cuts;
  while (n > 0) {
    uint32_t c = 1 + static_cast<uint32_t>(rng() % max);
    if (c > n) c = static_cast<uint32_t>(n);
    cuts.push_back(c);
    n -= c;
  }
  return cuts;
}

// One row of a validation table: the status a call must return once `bend`
// has spoiled an otherwise valid call. A refused call must leave every
// guarded buffer of the fixture (outputs and state) as it was.
template <class Call>
struct ValidationCase {
  const char* name;
  int32_t status;
  std::function<void(Call&)> bend;
};

// Runs each row on a fresh fixture through the member `call`.
template <class Call>
void run_table(const std::vector<ValidationCase<Call>>& cases, int32_t (Call::*call)()) {
  for (const ValidationCase<Call>& k : cases) {
    Call c;
    k.bend(c);
    EXPECT_EQ((c.*call)(), k.status) << k.name;
    if (k.status != 0) {
      EXPECT_TRUE(c.nothing_written()) << k.name;
    }
  }
}

}  // namespace split_test
