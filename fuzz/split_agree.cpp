// The split forms agree. The input builds a base array Q of points (with
// coordinates from a palette rich in ties, signed zeros, NaN and
// infinities), an index list X into Q (strictly increasing, or with repeats
// and in any order), the run G = Q[X] (record X[i] at run position i), a
// sample count, axis, split value and a cutting of the run into blocks. Then
// every form splits the same run:
//   vop_block over G, block by block, and vop_memory over G;
//   vopi_block and vopi_memory, listed over (Q, X) and sequential over G;
//   vopi2_block, listed over the window Q at a base id (when X rises) and
//   sequential over G at base id 0.
// All must give the samples, halves and finished state of a plain model of
// the schedule and the rule for the halves; an index half gathered with
// vopi_gather / vopi2_gather must give the record half. After every block
// call the state must pass state_ok.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "fuzz_support.hpp"
#include "split_state.hpp"
#include "vorda/point_quantize.h"

namespace {

constexpr std::uint32_t kPoint = 29;
constexpr std::uint32_t kMaxRun = 800;  // long enough for many blocks and samples, short enough for speed
using Bytes = std::vector<std::uint8_t>;

double palette(std::uint32_t pick) {
  constexpr double table[] = {-1.0,
                              0.0,
                              -0.0,
                              0.5,
                              1.0,
                              2.0,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()};
  return table[pick % 8];
}

// The split as described: positions p(t) = floor(N (2t + 1) / (2S)), the rest
// to lower / upper by comparison, NaN up, ties to the smaller half (lower
// when equal).
struct Model {
  Bytes samples, lower, upper;                    // records
  std::vector<std::uint64_t> lower_at, upper_at;  // run positions
  std::uint8_t state[64];
};

Model model(const Bytes& run, std::uint32_t n, std::uint32_t s, std::uint32_t axis, double split) {
  Model m;
  std::uint32_t t = 0;
  for (std::uint32_t p = 0; p < n; ++p) {
    const std::uint8_t* r = run.data() + kPoint * p;
    const bool sample =
        t < s && p == static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * (2 * t + 1)) / (2ull * s));
    if (sample) {
      m.samples.insert(m.samples.end(), r, r + kPoint);
      ++t;
      continue;
    }
    const double v = fuzz::load_double(r + 8 * axis);
    bool up;
    if (std::isnan(v) || std::isnan(split))
      up = true;
    else if (v < split)
      up = false;
    else if (v > split)
      up = true;
    else
      up = m.lower_at.size() > m.upper_at.size();
    (up ? m.upper : m.lower).insert((up ? m.upper : m.lower).end(), r, r + kPoint);
    (up ? m.upper_at : m.lower_at).push_back(p);
  }
  std::uint8_t* st = m.state;
  fuzz::store_le64(st + 0, n);
  fuzz::store_le64(st + 8, n);
  fuzz::store_le64(st + 16, UINT64_MAX);
  fuzz::store_le64(st + 24, m.lower_at.size());
  fuzz::store_le64(st + 32, m.upper_at.size());
  const std::uint32_t words[4] = {s, s, axis, 0};
  std::memcpy(st + 40, words, sizeof words);
  fuzz::store_double(st + 56, split);
  return m;
}

bool state_ok(const std::uint8_t* state) { return vorda::split::state_ok(vorda::split::load_state(state)); }

// Records of `points` at the 8-byte indices in `list`, each minus `base`.
Bytes gather(const Bytes& points, const Bytes& list, std::uint64_t base) {
  Bytes out;
  for (std::size_t i = 0; i + 8 <= list.size(); i += 8) {
    const std::uint8_t* r = points.data() + kPoint * (fuzz::load_le64(list.data() + i) - base);
    out.insert(out.end(), r, r + kPoint);
  }
  return out;
}

struct Input {
  Bytes q;                       // base array
  std::vector<std::uint64_t> x;  // run position -> index into q
  bool rising = false;           // x strictly increasing
  Bytes g;                       // the run, q[x]
  std::uint32_t n = 0, s = 0, axis = 0;
  double split = 0;
  std::vector<std::uint32_t> blocks;  // block sizes, summing to n (zeros allowed)
  std::uint64_t base_id = 0;
};

Input read(FuzzedDataProvider& in) {
  Input a;
  fuzz::Rng rng{in.ConsumeIntegral<std::uint64_t>()};
  a.n = in.ConsumeIntegral<std::uint16_t>() % (kMaxRun + 1);
  const std::uint16_t s_pick = in.ConsumeIntegral<std::uint16_t>();
  a.s = (s_pick & 0x8000) ? a.n : (a.n == 0 ? 0 : s_pick % (std::min<std::uint32_t>(a.n, 64) + 1));
  a.axis = in.ConsumeIntegral<std::uint8_t>() % 3;
  const std::uint8_t split_pick = in.ConsumeIntegral<std::uint8_t>();
  a.split = split_pick < 200 ? palette(split_pick) : (split_pick & 1 ? -std::numeric_limits<double>::infinity() : 0.75);
  const std::uint32_t m = a.n + in.ConsumeIntegral<std::uint8_t>() % 64;
  a.rising = in.ConsumeBool();
  a.base_id = in.ConsumeIntegral<std::uint32_t>();

  a.q.resize(static_cast<std::size_t>(kPoint) * m);
  for (std::uint32_t j = 0; j < m; ++j) {
    std::uint8_t* r = a.q.data() + kPoint * j;
    const std::uint32_t shape =
        in.remaining_bytes() > 0 ? in.ConsumeIntegral<std::uint8_t>() : static_cast<std::uint32_t>(rng.next());
    for (int k = 0; k < 3; ++k) fuzz::store_double(r + 8 * k, palette(shape >> k) + ((shape & 0x80) ? 0.0 : k));
    const std::uint64_t tail = rng.next();
    std::memcpy(r + 24, &tail, 5);
  }
  // X: n indices into q, either rising (a subset of 0 .. m-1 in order) or any.
  if (a.rising) {
    std::uint32_t skip = m - a.n;
    for (std::uint32_t j = 0; j < m && a.x.size() < a.n; ++j) {
      if (skip > 0 && rng.below(m) < m - a.n) {
        --skip;
        continue;
      }
      a.x.push_back(j);
    }
  } else {
    for (std::uint32_t i = 0; i < a.n; ++i) a.x.push_back(m == 0 ? 0 : rng.below(m));
  }
  for (std::uint64_t k : a.x) a.g.insert(a.g.end(), a.q.begin() + kPoint * k, a.q.begin() + kPoint * (k + 1));

  std::uint32_t left = a.n;
  while (left > 0) {
    const std::uint8_t b =
        in.remaining_bytes() > 0 ? in.ConsumeIntegral<std::uint8_t>() : static_cast<std::uint8_t>(rng.next());
    std::uint32_t size = b == 0xFF ? 16384 : b == 0xFE ? 0 : 1 + b % 97;
    size = std::min(size, left);
    a.blocks.push_back(size);
    left -= size;
  }
  a.blocks.push_back(0);  // a finished run still takes an empty block
  return a;
}

// One block call of some form: fills `lower` and `upper` (entries of `entry`
// bytes) and returns the status.
using BlockCall = std::function<std::int32_t(std::uint8_t* state, std::uint32_t at, std::uint32_t count,
                                             std::uint8_t* samples, std::int32_t samples_bytes, std::uint8_t* lower,
                                             std::uint8_t* upper, std::int32_t half_bytes)>;

struct Halves {
  Bytes samples, lower, upper;
  std::uint8_t state[64];
};

Halves run_blocks(const Input& a, std::uint32_t entry, const BlockCall& call) {
  Halves h;
  FUZZ_CHECK(vop_init(h.state, a.n, a.s, a.axis, a.split) == 0);
  FUZZ_CHECK(state_ok(h.state));
  h.samples.assign(static_cast<std::size_t>(kPoint) * a.s, 0xEE);
  std::uint32_t at = 0;
  for (std::uint32_t count : a.blocks) {
    const std::int32_t half_bytes = static_cast<std::int32_t>(entry * count);
    Bytes lower(half_bytes + 1, 0xEE), upper(half_bytes + 1, 0xEE);
    const std::int64_t lower_before = static_cast<std::int64_t>(fuzz::load_le64(h.state + 24));
    const std::int64_t upper_before = static_cast<std::int64_t>(fuzz::load_le64(h.state + 32));
    FUZZ_CHECK(call(h.state, at, count, h.samples.data(), static_cast<std::int32_t>(h.samples.size()), lower.data(),
                    upper.data(), half_bytes) == 0);
    FUZZ_CHECK(state_ok(h.state));
    FUZZ_CHECK(static_cast<std::uint64_t>(fuzz::load_le64(h.state + 8)) == at + count);
    const std::size_t got_lower = entry * (fuzz::load_le64(h.state + 24) - lower_before);
    const std::size_t got_upper = entry * (fuzz::load_le64(h.state + 32) - upper_before);
    FUZZ_CHECK(got_lower <= static_cast<std::size_t>(half_bytes) && got_upper <= static_cast<std::size_t>(half_bytes));
    for (std::size_t i = got_lower; i < lower.size(); ++i) FUZZ_CHECK(lower[i] == 0xEE);
    for (std::size_t i = got_upper; i < upper.size(); ++i) FUZZ_CHECK(upper[i] == 0xEE);
    h.lower.insert(h.lower.end(), lower.begin(), lower.begin() + got_lower);
    h.upper.insert(h.upper.end(), upper.begin(), upper.begin() + got_upper);
    at += count;
  }
  return h;
}

Bytes index_list(const std::vector<std::uint64_t>& values, std::uint64_t plus) {
  Bytes out(8 * values.size());
  for (std::size_t i = 0; i < values.size(); ++i) fuzz::store_le64(out.data() + 8 * i, values[i] + plus);
  return out;
}

std::vector<std::uint64_t> positions_to_values(const std::vector<std::uint64_t>& at,
                                               const std::vector<std::uint64_t>& x) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t p : at) out.push_back(x[p]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Input a = read(in);
  const Model m = model(a.g, a.n, a.s, a.axis, a.split);
  const std::uint64_t qn = a.q.size() / kPoint;
  const Bytes x_list = index_list(a.x, 0);
  const std::vector<std::uint64_t> seq = [&] {
    std::vector<std::uint64_t> v(a.n);
    for (std::uint32_t i = 0; i < a.n; ++i) v[i] = i;
    return v;
  }();
  auto check_records = [&](const Halves& h) {
    FUZZ_CHECK(h.samples == m.samples);
    FUZZ_CHECK(h.lower == m.lower && h.upper == m.upper);
    FUZZ_CHECK(std::memcmp(h.state, m.state, 64) == 0);
  };
  auto check_indices = [&](const Halves& h, const Bytes& lower, const Bytes& upper) {
    FUZZ_CHECK(h.samples == m.samples);
    FUZZ_CHECK(h.lower == lower && h.upper == upper);
    FUZZ_CHECK(std::memcmp(h.state, m.state, 64) == 0);
  };
  const Bytes lower_x = index_list(positions_to_values(m.lower_at, a.x), 0);
  const Bytes upper_x = index_list(positions_to_values(m.upper_at, a.x), 0);
  const Bytes lower_seq = index_list(m.lower_at, 0);
  const Bytes upper_seq = index_list(m.upper_at, 0);

  // Copying forms over G.
  check_records(run_blocks(a, kPoint,
                           [&](std::uint8_t* st, std::uint32_t at, std::uint32_t count, std::uint8_t* sm,
                               std::int32_t sb, std::uint8_t* lo, std::uint8_t* up, std::int32_t hb) {
                             return vop_block(st, a.g.data() + kPoint * at, static_cast<std::int32_t>(kPoint * count),
                                              count, sm, sb, lo, hb, up, hb);
                           }));
  {
    Halves h;
    h.samples.assign(static_cast<std::size_t>(kPoint) * a.s, 0xEE);
    Bytes halves(static_cast<std::size_t>(kPoint) * (a.n - a.s), 0xEE);
    FUZZ_CHECK(vop_memory(a.g.data(), static_cast<std::int32_t>(a.g.size()), a.n, a.s, a.axis, a.split,
                          h.samples.data(), static_cast<std::int32_t>(h.samples.size()), halves.data(),
                          static_cast<std::int32_t>(halves.size()), h.state) == 0);
    h.lower.assign(halves.begin(), halves.begin() + m.lower.size());
    h.upper.assign(halves.begin() + m.lower.size(), halves.end());
    check_records(h);
  }

  // Indexed forms: listed over (Q, X), sequential over G.
  struct IndexedCase {
    const Bytes* points;
    std::uint64_t count;
    std::uint32_t mode;
    const Bytes* lower;
    const Bytes* upper;
  } cases[] = {{&a.q, qn, VOPI_MODE_LISTED, &lower_x, &upper_x},
               {&a.g, a.n, VOPI_MODE_SEQUENTIAL, &lower_seq, &upper_seq}};
  for (const IndexedCase& c : cases) {
    const bool listed = c.mode == VOPI_MODE_LISTED;
    const Halves h = run_blocks(
        a, 8,
        [&](std::uint8_t* st, std::uint32_t at, std::uint32_t count, std::uint8_t* sm, std::int32_t sb,
            std::uint8_t* lo, std::uint8_t* up, std::int32_t hb) {
          return vopi_block(st, c.points->data(), c.points->size(), c.count, listed ? x_list.data() + 8 * at : nullptr,
                            listed ? static_cast<std::int32_t>(8 * count) : 0, count, c.mode, sm, sb, lo, hb, up, hb);
        });
    check_indices(h, *c.lower, *c.upper);
    Halves mem;
    mem.samples.assign(static_cast<std::size_t>(kPoint) * a.s, 0xEE);
    Bytes halves(8ull * (a.n - a.s), 0xEE);
    FUZZ_CHECK(vopi_memory(c.points->data(), c.points->size(), c.count, listed ? x_list.data() : nullptr,
                           listed ? static_cast<std::int32_t>(x_list.size()) : 0, a.n, c.mode, a.s, a.axis, a.split,
                           mem.samples.data(), static_cast<std::int32_t>(mem.samples.size()), halves.data(),
                           static_cast<std::int32_t>(halves.size()), mem.state) == 0);
    mem.lower.assign(halves.begin(), halves.begin() + c.lower->size());
    mem.upper.assign(halves.begin() + c.lower->size(), halves.end());
    check_indices(mem, *c.lower, *c.upper);
    // Gathering an index half gives the record half.
    for (const auto& [list, records] : {std::pair{c.lower, &m.lower}, std::pair{c.upper, &m.upper}}) {
      const std::uint32_t count = static_cast<std::uint32_t>(list->size() / 8);
      Bytes out(records->size() + 3, 0xEE);
      FUZZ_CHECK(vopi_gather(c.points->data(), c.points->size(), c.count, list->data(),
                             static_cast<std::int32_t>(list->size()), count, VOPI_MODE_LISTED, out.data(),
                             static_cast<std::int32_t>(out.size())) == 0);
      FUZZ_CHECK(std::equal(records->begin(), records->end(), out.begin()));
      FUZZ_CHECK(out[out.size() - 1] == 0xEE && out[out.size() - 3] == 0xEE);
      FUZZ_CHECK(gather(*c.points, *list, 0) == *records);
    }
  }

  // Global ids: sequential over G at base 0; listed over the window Q at
  // base_id when X rises (ids X + base_id).
  check_indices(run_blocks(a, 8,
                           [&](std::uint8_t* st, std::uint32_t, std::uint32_t count, std::uint8_t* sm, std::int32_t sb,
                               std::uint8_t* lo, std::uint8_t* up, std::int32_t hb) {
                             return vopi2_block(st, a.g.data(), a.g.size(), a.n, 0, nullptr, 0, count,
                                                VOPI_MODE_SEQUENTIAL, sm, sb, lo, hb, up, hb);
                           }),
                lower_seq, upper_seq);
  if (a.rising) {
    const Bytes ids = index_list(a.x, a.base_id);
    const Bytes lower_ids = index_list(positions_to_values(m.lower_at, a.x), a.base_id);
    const Bytes upper_ids = index_list(positions_to_values(m.upper_at, a.x), a.base_id);
    check_indices(run_blocks(a, 8,
                             [&](std::uint8_t* st, std::uint32_t at, std::uint32_t count, std::uint8_t* sm,
                                 std::int32_t sb, std::uint8_t* lo, std::uint8_t* up, std::int32_t hb) {
                               return vopi2_block(st, a.q.data(), a.q.size(), qn, static_cast<std::int64_t>(a.base_id),
                                                  ids.data() + 8 * at, static_cast<std::int32_t>(8 * count), count,
                                                  VOPI_MODE_LISTED, sm, sb, lo, hb, up, hb);
                             }),
                  lower_ids, upper_ids);
    FUZZ_CHECK(vopi2_validate(ids.data(), static_cast<std::int32_t>(ids.size()), a.n, a.base_id + qn) == 0);
    for (const auto& [list, records] : {std::pair{&lower_ids, &m.lower}, std::pair{&upper_ids, &m.upper}}) {
      Bytes out(records->size(), 0xEE);
      FUZZ_CHECK(vopi2_gather(a.q.data(), a.q.size(), qn, static_cast<std::int64_t>(a.base_id), list->data(),
                              static_cast<std::int32_t>(list->size()), static_cast<std::uint32_t>(list->size() / 8),
                              VOPI_MODE_LISTED, 0, out.data(), static_cast<std::int32_t>(out.size())) == 0);
      FUZZ_CHECK(out == *records);
    }
  }
  return 0;
}
