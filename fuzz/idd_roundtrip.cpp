// idd_encode -> idd_decode round trip on lists built from the input: the
// first bytes choose the count (1 to 16,384), the first index, the largest
// gap class (run, bit, byte, word, absolute or a mix) and an optional fault
// (an index above 2^32 - 1, a repeat, a decrease); the gaps come from the
// remaining bytes, then from a generator seeded by the input. The encoder
// must choose the narrowest form, report the exact length, refuse a buffer
// one byte short and faulty lists without writing, and never touch the list;
// the decoder must give the list back from the exact-length stream.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "vorda/index_delta.h"

namespace {

constexpr std::uint32_t kMaxCount = 16384;
constexpr std::uint64_t kMaxIndex = 0xFFFFFFFFull;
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

// Status and form the encoder must give for the list.
int32_t model(const std::vector<std::uint64_t>& list, std::uint32_t& width) {
  std::uint64_t largest = 0;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (list[k] > kMaxIndex) return 5;
    if (k > 0) {
      if (list[k] <= list[k - 1]) return 5;
      largest = std::max(largest, list[k] - list[k - 1] - 1);
    }
  }
  width = largest == 0 ? 0 : largest == 1 ? 8 : largest <= 0xFF ? 1 : largest <= 0xFFFF ? 2 : 4;
  return 0;
}

std::vector<std::uint64_t> build_list(FuzzedDataProvider& in) {
  const std::uint32_t form = in.ConsumeIntegral<std::uint8_t>() % 6;
  // Half the lists are short, where the four-at-a-time kernels meet their
  // remainders; the rest reach the full 16,384.
  const bool short_list = in.ConsumeBool();
  const std::uint32_t count = 1 + in.ConsumeIntegral<std::uint16_t>() % (short_list ? 40 : kMaxCount);
  std::uint64_t first = in.ConsumeIntegral<std::uint32_t>();
  if (in.ConsumeBool()) first = kMaxIndex - (first & 0xFFFF);  // near the top of the range
  const std::uint8_t fault = in.ConsumeIntegral<std::uint8_t>();
  const std::uint32_t fault_at = in.ConsumeIntegral<std::uint16_t>() % count;
  fuzz::Rng rng{in.ConsumeIntegral<std::uint64_t>()};

  std::vector<std::uint64_t> list(count);
  list[0] = first;
  for (std::uint32_t k = 1; k < count; ++k) {
    const std::uint64_t raw = in.remaining_bytes() >= 4 ? in.ConsumeIntegral<std::uint32_t>() : rng.next();
    std::uint32_t cls = form == 5 ? static_cast<std::uint32_t>(raw >> 29) % 5 : form;
    std::uint64_t d;
    switch (cls) {
      case 0:
        d = 0;
        break;
      case 1:
        d = raw & 1;
        break;
      case 2:
        d = raw & 0xFF;
        break;
      case 3:
        d = raw & 0xFFFF;
        break;
      default:
        d = raw & 0xFFFFF;
        break;
    }
    list[k] = list[k - 1] + 1 + d;
  }
  switch (fault % 8) {
    case 1:
      list[fault_at] = kMaxIndex + 1 + (fault >> 3);
      break;
    case 2:
      if (fault_at > 0) list[fault_at] = list[fault_at - 1];
      break;
    case 3:
      if (fault_at > 0) list[fault_at] = list[fault_at - 1] - 1;
      break;
    default:
      break;
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::vector<std::uint64_t> list = build_list(in);
  const auto count = static_cast<std::uint32_t>(list.size());
  fuzz::Buffer indices(8 * list.size(), 0);
  for (std::size_t i = 0; i < list.size(); ++i) fuzz::store_le64(indices.data() + 8 * i, list[i]);
  fuzz::Buffer pristine(indices.size(), 0);
  std::memcpy(pristine.data(), indices.data(), indices.size());

  std::uint32_t width = 0;
  const int32_t want = model(list, width);
  const std::size_t longest = 8 + 4 * (list.size() - 1);
  if (want != 0) {
    fuzz::Buffer stream(longest, 0x5A);
    std::uint32_t slot = kSlotFill;
    FUZZ_CHECK(idd_encode(indices.data(), static_cast<int64_t>(indices.size()), static_cast<int32_t>(count),
                          stream.data(), static_cast<int64_t>(stream.size()), &slot) == want);
    FUZZ_CHECK(slot == kSlotFill && stream.untouched_from(0, 0x5A));
    FUZZ_CHECK(indices.same_as(pristine));
    return 0;
  }

  const std::uint64_t length = 8 + payload_bytes(count, width);
  // One byte short: refused, nothing written.
  {
    fuzz::Buffer stream(length - 1, 0x5A);
    std::uint32_t slot = kSlotFill;
    FUZZ_CHECK(idd_encode(indices.data(), static_cast<int64_t>(indices.size()), static_cast<int32_t>(count),
                          stream.data(), static_cast<int64_t>(stream.size()), &slot) == 2);
    FUZZ_CHECK(slot == kSlotFill && stream.untouched_from(0, 0x5A));
  }
  // Exactly long enough, once over zeros and once over ones: same stream.
  fuzz::Buffer zeros(length, 0x00), ones(length, 0xFF);
  for (fuzz::Buffer* stream : {&zeros, &ones}) {
    std::uint32_t slot = kSlotFill;
    FUZZ_CHECK(idd_encode(indices.data(), static_cast<int64_t>(indices.size()), static_cast<int32_t>(count),
                          stream->data(), static_cast<int64_t>(stream->size()), &slot) == 0);
    FUZZ_CHECK(slot == length);
  }
  FUZZ_CHECK(zeros.same_as(ones));
  FUZZ_CHECK(indices.same_as(pristine));
  const std::uint8_t* s = zeros.data();
  FUZZ_CHECK(fuzz::load_le16(s) == count && s[2] == 1 && s[3] == width);
  FUZZ_CHECK(fuzz::load_le32(s + 4) == list[0]);

  fuzz::Buffer out(8 * list.size(), 0xA5);
  std::uint32_t written = kSlotFill;
  FUZZ_CHECK(idd_decode(zeros.data(), static_cast<int64_t>(length), out.data(), static_cast<int64_t>(out.size()),
                        &written) == 0);
  FUZZ_CHECK(written == count);
  FUZZ_CHECK(out.same_as(indices));
  return 0;
}
