// The span and overlap rules of vop_block and vop_memory on pointers and
// lengths taken from the input. Each buffer (the 64-byte state included) is
// placed in one arena at an offset and length from the input, so that the
// buffers overlap, touch or lie apart, or it is an edge span: null with
// length 0, null with a length, a negative length, or an address near 2^64
// whose end carries out of 64 bits. The expected status follows from the
// rules alone: 1 for any invalid span (or a state pointer above
// 2^64 - 65), else 3 when two non-empty buffers share a byte; a refused call
// leaves the arena exactly as it was, and an accepted one writes nothing
// outside its output buffers and the state record.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "vorda/point_quantize.h"

namespace {

constexpr std::size_t kArena = 2048;
constexpr std::uint8_t kFill = 0x3C;

struct Span {
  std::uint8_t* p = nullptr;
  std::int64_t bytes = 0;  // as passed (32-bit for these exports)
  bool in_arena = false;
  std::size_t at = 0;
  bool valid = true;
};

Span pick(FuzzedDataProvider& in, std::uint8_t* arena) {
  Span s;
  const std::uint8_t kind = in.ConsumeIntegral<std::uint8_t>();
  switch (kind % 16) {
    case 0:  // null, empty
      return s;
    case 1:  // null with a length
      s.bytes = 1 + in.ConsumeIntegral<std::uint8_t>();
      s.valid = false;
      return s;
    case 2:  // negative length, any pointer
      s.p = (kind & 0x10) ? nullptr : arena;
      s.bytes = -1 - in.ConsumeIntegral<std::uint8_t>();
      s.valid = false;
      return s;
    case 3: {  // the end carries out of 64 bits
      const std::uint64_t back = 1 + in.ConsumeIntegral<std::uint8_t>();
      s.p = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(0) - back);
      s.bytes = static_cast<std::int64_t>(back + in.ConsumeIntegral<std::uint8_t>());
      s.valid = false;
      return s;
    }
    default:
      break;
  }
  s.in_arena = true;
  s.at = in.ConsumeIntegralInRange<std::size_t>(0, kArena - 1);
  const std::size_t room = kArena - s.at;
  s.bytes = static_cast<std::int64_t>(in.ConsumeIntegralInRange<std::size_t>(0, room));
  s.p = arena + s.at;
  return s;
}

bool overlap(const Span& a, const Span& b) {
  // Empty spans overlap nothing.
  if (!a.in_arena || !b.in_arena || a.bytes == 0 || b.bytes == 0) return false;
  return a.at < b.at + b.bytes && b.at < a.at + a.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool memory = in.ConsumeBool();
  fuzz::Buffer arena(kArena, kFill);
  // Points: in-arena spans hold whatever the fill makes of them.
  Span state;
  const std::uint8_t state_kind = in.ConsumeIntegral<std::uint8_t>();
  std::uintptr_t state_address = 0;
  bool state_valid = true;
  if (state_kind % 8 == 0) {
    state_address = 0;  // null
    state_valid = false;
  } else if (state_kind % 8 == 1) {
    state_address = static_cast<std::uintptr_t>(0) - 64 + (state_kind >> 3) % 64;  // above 2^64 - 65
    state_valid = false;
  } else {
    state.in_arena = true;
    state.at = in.ConsumeIntegralInRange<std::size_t>(0, kArena - 64);
    state.bytes = 64;
    state.p = arena.data() + state.at;
    state_address = reinterpret_cast<std::uintptr_t>(state.p);
  }
  std::uint8_t* state_p = reinterpret_cast<std::uint8_t*>(state_address);

  const std::uint32_t count = in.ConsumeIntegralInRange<std::uint32_t>(0, 40);
  const std::uint32_t samples_n = in.ConsumeIntegralInRange<std::uint32_t>(0, count);
  Span points = pick(in, arena.data()), samples = pick(in, arena.data()), a = pick(in, arena.data()),
       b = pick(in, arena.data());
  if (!memory && state_valid) {
    // A valid record for a run longer than this block, written where the
    // state lies (the other buffers may cover it; then the call is refused
    // before the record is read).
    FUZZ_CHECK(vop_init(state_p, 100000, samples_n, count % 3, 0.5) == 0);
  }
  fuzz::Buffer before(kArena, 0);
  std::memcpy(before.data(), arena.data(), kArena);

  std::vector<const Span*> spans = {&points, &samples, &a};
  if (!memory) spans.push_back(&b);
  bool any_invalid = !state_valid;
  for (const Span* s : spans) any_invalid |= !s->valid;
  bool any_overlap = false;
  std::vector<const Span*> all = spans;
  if (state_valid) all.push_back(&state);
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = i + 1; j < all.size(); ++j) any_overlap |= overlap(*all[i], *all[j]);
  }

  std::int32_t status;
  if (memory) {
    status = vop_memory(points.p, static_cast<std::int32_t>(points.bytes), count, samples_n, count % 3, 0.5, samples.p,
                        static_cast<std::int32_t>(samples.bytes), a.p, static_cast<std::int32_t>(a.bytes), state_p);
  } else {
    status = vop_block(state_p, points.p, static_cast<std::int32_t>(points.bytes), count, samples.p,
                       static_cast<std::int32_t>(samples.bytes), a.p, static_cast<std::int32_t>(a.bytes), b.p,
                       static_cast<std::int32_t>(b.bytes));
  }
  if (any_invalid) {
    FUZZ_CHECK(status == 1);
  } else if (any_overlap) {
    FUZZ_CHECK(status == 3);
  } else {
    FUZZ_CHECK(status == 0 || status == 2);
  }
  if (status != 0) {
    FUZZ_CHECK(arena.same_as(before));
    return 0;
  }
  // Only the outputs and the state may have changed.
  std::vector<bool> writable(kArena, false);
  std::vector<const Span*> outputs = {&samples, &a, &state};
  if (!memory) outputs.push_back(&b);
  for (const Span* s : outputs) {
    if (!s->in_arena) continue;
    for (std::int64_t i = 0; i < s->bytes; ++i) writable[s->at + i] = true;
  }
  for (std::size_t i = 0; i < kArena; ++i) FUZZ_CHECK(writable[i] || arena.data()[i] == before.data()[i]);
  return 0;
}
