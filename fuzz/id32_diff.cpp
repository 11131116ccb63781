// id32_*_scalar against id32_*_sse2, and against every kernel the
// processor runs, on buffers, lengths, counts and start
// offsets taken from the input: both exports of a direction must give the
// same status and leave the same bytes. Both are also held to the plain
// rules: the argument checks in their order, a refused buffer left exactly
// as it was, packing storing the low halves in ascending order over the
// first half and keeping the rest, unpacking zero-extending, and nothing at
// or beyond 8 * count touched. Buffers end exactly at their length, so an
// access past it is an AddressSanitizer finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "convert.hpp"
#include "fuzz_support.hpp"
#include "kernel.hpp"
#include "vorda/index32.h"

namespace {

using Convert = int32_t (*)(void*, int64_t, uint64_t);

struct Call {
  bool pack;
  std::uint64_t count;
  std::int64_t bytes;
  bool null;
};

// Status from the argument checks alone (-1: they pass and count > 0).
int32_t argument_status(const Call& c, std::uintptr_t address) {
  if (c.bytes < 0 || c.count > (1ull << 60) - 1 || static_cast<std::uint64_t>(c.bytes) < 8 * c.count) return 2;
  if (c.null && c.count != 0) return 1;
  if (!c.null && address + static_cast<std::uint64_t>(c.bytes) < address) return 2;
  if (c.count == 0) return 0;
  return -1;
}

// The buffer after a call that passed the argument checks, and its status.
int32_t expected(const Call& c, const std::uint8_t* before, std::vector<std::uint8_t>& after) {
  after.assign(before, before + c.bytes);
  if (c.pack) {
    for (std::uint64_t i = 0; i < c.count; ++i) {
      if (fuzz::load_le64(before + 8 * i) >> 32) return 3;
    }
    for (std::uint64_t i = 0; i < c.count; ++i) std::memcpy(after.data() + 4 * i, before + 8 * i, 4);
  } else {
    for (std::uint64_t i = 0; i < c.count; ++i) {
      fuzz::store_le64(after.data() + 8 * i, fuzz::load_le32(before + 4 * i));
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t knobs = in.ConsumeIntegral<std::uint8_t>();
  Call c{};
  c.pack = knobs & 1;
  c.count = in.ConsumeIntegral<std::uint16_t>() % 2100;
  const std::int32_t slack = in.ConsumeIntegralInRange<std::int32_t>(-1, 24);
  const std::size_t offset = in.ConsumeIntegral<std::uint8_t>() % 16;
  const std::uint8_t wide = in.ConsumeIntegral<std::uint8_t>();  // how many upper halves stay set
  fuzz::Rng rng{in.ConsumeIntegral<std::uint64_t>()};
  c.bytes = static_cast<std::int64_t>(8 * c.count) + slack;

  // Argument edges that never reach memory: a null pointer, a huge or
  // negative length, a count of 2^60, a span that wraps the address space.
  switch ((knobs >> 1) & 0x1F) {
    case 1:
      c.null = true;
      break;
    case 2:
      c.count = 1ull << 60;
      break;
    case 3:
      c.count = (1ull << 60) - 1;
      break;
    case 4:
      c.bytes = -1 - static_cast<std::int64_t>(rng.below(1000));
      break;
    case 5: {
      // The last few bytes of the address space, with count 0.
      const std::uintptr_t top = UINTPTR_MAX - rng.below(16);
      c.count = 0;
      c.bytes = static_cast<std::int64_t>(rng.below(32));
      const int32_t want = argument_status(c, top);
      for (Convert f : {id32_pack_scalar, id32_pack_sse2, id32_unpack_scalar, id32_unpack_sse2}) {
        FUZZ_CHECK(f(reinterpret_cast<void*>(top), c.bytes, c.count) == want);
      }
      return 0;
    }
    default:
      break;
  }
  if (c.null || c.bytes < 0 || c.count >= (1ull << 60) - 1) {
    const int32_t want = argument_status(c, 0x1000);
    FUZZ_CHECK(want >= 0);
    // A non-null pointer to a one-byte buffer: the checks must stop before it.
    fuzz::Buffer one(1, 0x77);
    void* p = c.null ? nullptr : one.data();
    for (Convert f : {id32_pack_scalar, id32_pack_sse2, id32_unpack_scalar, id32_unpack_sse2}) {
      FUZZ_CHECK(f(p, c.bytes, c.count) == want);
    }
    FUZZ_CHECK(one.untouched_from(0, 0x77));
    return 0;
  }

  const std::size_t length = static_cast<std::size_t>(c.bytes);
  fuzz::Buffer source(length, 0);
  for (std::size_t i = 0; i < length; ++i) {
    source.data()[i] =
        in.remaining_bytes() > 0 ? in.ConsumeIntegral<std::uint8_t>() : static_cast<std::uint8_t>(rng.next());
  }
  if (c.pack && wide != 0xFF) {
    // Mostly narrow arrays, so that packing gets past its value check; `wide`
    // upper halves (at random places) stay as the input made them.
    for (std::uint64_t i = 0; 8 * i + 8 <= length; ++i) {
      if (rng.below(256) >= wide % 4) std::memset(source.data() + 8 * i + 4, 0, 4);
    }
  }

  // Each export works on its own copy, placed `offset` bytes into an
  // allocation that ends exactly at the buffer's end.
  const Convert scalar = c.pack ? id32_pack_scalar : id32_unpack_scalar;
  const Convert sse2 = c.pack ? id32_pack_sse2 : id32_unpack_sse2;
  fuzz::Buffer a(offset + length, 0), b(offset + length, 0);
  std::memcpy(a.data() + offset, source.data(), length);
  std::memcpy(b.data() + offset, source.data(), length);
  const int32_t status_scalar = scalar(a.data() + offset, c.bytes, c.count);
  const int32_t status_sse2 = sse2(b.data() + offset, c.bytes, c.count);
  FUZZ_CHECK(status_scalar == status_sse2);
  FUZZ_CHECK(a.same_as(b));

  // Every kernel the processor runs, not only the one the export chose,
  // against the scalar form's status and bytes.
  if (argument_status(c, reinterpret_cast<std::uintptr_t>(b.data() + offset)) < 0) {
    using namespace vorda::index32;
    for (int32_t k = 0; k <= static_cast<int32_t>(supported_kernel()); ++k) {
      std::memcpy(b.data() + offset, source.data(), length);
      const auto kernel = static_cast<Kernel>(k);
      std::int32_t status = ok;
      if (c.pack)
        status = pack_with(kernel, b.data() + offset, c.count);
      else
        unpack_with(kernel, b.data() + offset, c.count);
      FUZZ_CHECK(status == status_scalar);
      FUZZ_CHECK(a.same_as(b));
    }
  }

  int32_t want = argument_status(c, reinterpret_cast<std::uintptr_t>(a.data() + offset));
  std::vector<std::uint8_t> after(source.data(), source.data() + length);
  if (want < 0) want = expected(c, source.data(), after);
  FUZZ_CHECK(status_scalar == want);
  if (want != 0) after.assign(source.data(), source.data() + length);
  FUZZ_CHECK(length == 0 || std::memcmp(a.data() + offset, after.data(), length) == 0);
  return 0;
}
