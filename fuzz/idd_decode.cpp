// idd_decode on arbitrary bytes. The whole input is the stream, in a heap
// buffer of exactly its length, so a read past the stream's end is an
// AddressSanitizer finding. Each input is decoded three times: into a large
// buffer whose unused bytes must stay as they were, into a buffer of exactly
// 8 * count bytes, and into one byte less. The status is compared with a
// plain model of the format's checks, a failure must leave every output
// byte and the result slot untouched, and an accepted stream must re-encode
// to a stream that decodes to the same list (byte-identical when the
// encoder picks the same form, never longer).
#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "vorda/index_delta.h"

namespace {

constexpr std::uint32_t kMaxCount = 16384;
constexpr std::uint64_t kMaxIndex = 0xFFFFFFFFull;
constexpr std::uint8_t kFill = 0xA5;
constexpr std::uint32_t kSlotFill = 0xDEADBEEFu;

std::uint64_t payload_bytes(std::uint32_t count, std::uint32_t width) {
  const std::uint64_t n = count - 1;
  switch (width) {
    case 0:
      return 0;
    case 8:
      return (n + 7) / 8;
    default:
      return width * n;
  }
}

// The decoder's checks after the argument tests, written from the format
// description: returns the status and, on 0, the list.
int32_t model(const std::uint8_t* s, std::size_t size, std::uint64_t out_bytes, std::vector<std::uint64_t>& list) {
  if (size < 8) return 2;
  if (s[2] != 1) return 4;
  const std::uint32_t count = fuzz::load_le16(s);
  if (count < 1 || count > kMaxCount) return 4;
  const std::uint32_t width = s[3];
  if (width != 0 && width != 1 && width != 2 && width != 4 && width != 8) return 4;
  if (count == 1 && width != 0) return 4;
  if (size != 8 + payload_bytes(count, width)) return 4;
  if (out_bytes < 8ull * count) return 2;
  const std::uint8_t* p = s + 8;
  const std::uint32_t gaps = count - 1;
  if (width == 8 && gaps % 8 != 0 && (p[gaps / 8] >> (gaps % 8)) != 0) return 4;
  list.assign(1, fuzz::load_le32(s + 4));
  for (std::uint32_t k = 1; k < count; ++k) {
    std::uint64_t next;
    switch (width) {
      case 0:
        next = list.back() + 1;
        break;
      case 8:
        next = list.back() + 1 + ((p[(k - 1) / 8] >> ((k - 1) % 8)) & 1);
        break;
      case 1:
        next = list.back() + 1 + p[k - 1];
        break;
      case 2:
        next = list.back() + 1 + fuzz::load_le16(p + 2 * (k - 1));
        break;
      default:
        next = fuzz::load_le32(p + 4 * (k - 1));
        if (next <= list.back()) return 5;
        break;
    }
    if (next > kMaxIndex) return 5;
    list.push_back(next);
  }
  return 0;
}

// One decode call into a fresh buffer of out_bytes bytes; checks the status
// against the model and what the call wrote.
void decode_into(const fuzz::Buffer& stream, std::uint64_t out_bytes) {
  fuzz::Buffer out(out_bytes, kFill);
  std::uint32_t slot = kSlotFill;
  const int32_t status = idd_decode(stream.data(), static_cast<int64_t>(stream.size()), out.data(),
                                    static_cast<int64_t>(out_bytes), &slot);
  std::vector<std::uint64_t> expected;
  const int32_t want = model(stream.data(), stream.size(), out_bytes, expected);
  FUZZ_CHECK(status == want);
  if (status != 0) {
    FUZZ_CHECK(slot == kSlotFill);
    FUZZ_CHECK(out.untouched_from(0, kFill));
    return;
  }
  FUZZ_CHECK(slot == expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    FUZZ_CHECK(fuzz::load_le64(out.data() + 8 * i) == expected[i]);
  }
  FUZZ_CHECK(out.untouched_from(8 * expected.size(), kFill));
}

// An accepted stream's list, encoded again, decodes to the same list.
void reencode(const fuzz::Buffer& stream, const std::vector<std::uint64_t>& list) {
  const auto count = static_cast<int32_t>(list.size());
  fuzz::Buffer indices(8 * list.size(), 0);
  for (std::size_t i = 0; i < list.size(); ++i) fuzz::store_le64(indices.data() + 8 * i, list[i]);
  const std::size_t longest = 8 + 4 * (list.size() - 1);
  fuzz::Buffer again(longest, kFill);
  std::uint32_t length = kSlotFill;
  FUZZ_CHECK(idd_encode(indices.data(), static_cast<int64_t>(indices.size()), count, again.data(),
                        static_cast<int64_t>(again.size()), &length) == 0);
  FUZZ_CHECK(length <= stream.size());
  FUZZ_CHECK(again.untouched_from(length, kFill));
  if (again.data()[3] == stream.data()[3]) {
    FUZZ_CHECK(length == stream.size());
    FUZZ_CHECK(std::memcmp(again.data(), stream.data(), length) == 0);
  }
  fuzz::Buffer round(indices.size(), kFill);
  std::uint32_t written = kSlotFill;
  FUZZ_CHECK(idd_decode(again.data(), length, round.data(), static_cast<int64_t>(round.size()), &written) == 0);
  FUZZ_CHECK(written == list.size());
  FUZZ_CHECK(round.same_as(indices));
}

// The stream, the output and the slot placed in one arena at offsets derived
// from the input, so that they overlap in some runs and touch or lie apart
// in others. Ranges [a, a + m) and [b, b + n) overlap when a < b + n and
// b < a + m (an empty range inside another counts); an overlap must give 3
// and leave the whole arena as it was, otherwise the call behaves as with
// separate buffers.
void decode_in_arena(const std::uint8_t* data, std::size_t size) {
  const std::uint64_t h = size * 0x9E3779B97F4A7C15ull ^ (size > 0 ? data[size - 1] * 0x100000001B3ull : 0);
  const std::size_t out_bytes = static_cast<std::size_t>(h % (size + 40));
  const std::size_t arena_bytes = size + out_bytes + 8 + 64;
  fuzz::Buffer arena(arena_bytes, kFill);
  const std::size_t stream_at = (h >> 8) % 32;
  const std::size_t out_at = (h >> 16) % (arena_bytes - out_bytes + 1);
  const std::size_t slot_at = (h >> 32) % (arena_bytes - 4 + 1);
  if (size > 0) std::memcpy(arena.data() + stream_at, data, size);
  fuzz::Buffer before(arena_bytes, 0);
  std::memcpy(before.data(), arena.data(), arena_bytes);
  auto overlap = [](std::size_t a, std::size_t m, std::size_t b, std::size_t n) { return a < b + n && b < a + m; };
  const bool any = overlap(stream_at, size, out_at, out_bytes) || overlap(slot_at, 4, stream_at, size) ||
                   overlap(slot_at, 4, out_at, out_bytes);
  // Possibly unaligned: the library stores the slot through memcpy.
  auto* slot = reinterpret_cast<std::uint32_t*>(arena.data() + slot_at);
  const int32_t status = idd_decode(arena.data() + stream_at, static_cast<int64_t>(size), arena.data() + out_at,
                                    static_cast<int64_t>(out_bytes), slot);
  if (any) {
    FUZZ_CHECK(status == 3);
    FUZZ_CHECK(arena.same_as(before));
    return;
  }
  std::vector<std::uint64_t> expected;
  FUZZ_CHECK(status == model(data, size, out_bytes, expected));
  if (status != 0) FUZZ_CHECK(arena.same_as(before));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Buffer stream(size, 0);
  if (size > 0) std::memcpy(stream.data(), data, size);

  // A header count in range sizes the output buffers; bytes past 8 * count
  // of the first one must stay as they were.
  const std::uint32_t count = size >= 2 ? fuzz::load_le16(data) : 0;
  if (count >= 1 && count <= kMaxCount) {
    decode_into(stream, 8ull * count + 64);
    decode_into(stream, 8ull * count);
    decode_into(stream, 8ull * count - 1);
  } else {
    decode_into(stream, 64);
  }

  decode_in_arena(data, size);

  std::vector<std::uint64_t> list;
  if (model(stream.data(), stream.size(), 8ull * count, list) == 0) reencode(stream, list);
  // The stream is read only.
  FUZZ_CHECK(size == 0 || std::memcmp(stream.data(), data, size) == 0);
  return 0;
}
