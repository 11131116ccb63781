// vopi_gather, vopi2_gather and vopi2_validate on counts, modes, windows,
// lengths and index or id lists taken from the input (mostly valid, often
// one step off: a length one short, a points length that is not 29 times
// the count, an index at the count, an id out of the window or repeated).
// The status must be the one the ordered checks give, a refused call must
// leave the output untouched, and an accepted gather must copy exactly the
// records named and nothing past them. Buffers are sized exactly.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "vorda/point_quantize.h"

namespace {

constexpr std::uint64_t kPoint = 29;
// The largest count the models accept; one more gives status 1 before any length or list is looked
// at.
constexpr std::uint32_t kMaxGather = 8388608;
constexpr std::uint64_t kMaxPoints = VOPI_MAX_POINT_COUNT;
constexpr std::uint8_t kFill = 0x99;

// Status of vopi_gather for valid, non-overlapping spans; `from` receives
// the record of each output position.
int32_t gather_model(std::uint64_t points_bytes, std::uint64_t point_count, const std::vector<std::uint64_t>& list,
                     bool list_given, std::int32_t list_bytes, std::uint32_t count, std::uint32_t mode,
                     std::int32_t out_bytes, std::vector<std::uint64_t>& from) {
  // Faults can occur together, so the order decides the status: arguments first (1), then lengths
  // (2), then list contents (5). Refusing a negative out_bytes here also keeps the unsigned cast
  // below from turning it into a huge length.
  if (count > kMaxGather || mode > 1 || point_count > kMaxPoints || points_bytes != kPoint * point_count ||
      out_bytes < 0) {
    return 1;
  }
  if (mode == 0) {
    // This must come before the loop. For a count of 8388608 the list holds only 300 entries, and
    // the length test returns 2 before list[i] could run past them.
    if (static_cast<std::uint64_t>(list_bytes) < 8ull * count || static_cast<std::uint64_t>(out_bytes) < kPoint * count)
      return 2;
    if (count == 0) return 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (list[i] >= point_count) return 5;
    }
    from.assign(list.begin(), list.begin() + count);
    return 0;
  }
  // A null list with a length is an invalid span: 1 as well.
  if (list_given || list_bytes != 0 || point_count < count) return 1;
  if (static_cast<std::uint64_t>(out_bytes) < kPoint * count) return 2;
  for (std::uint32_t i = 0; i < count; ++i) from.push_back(i);
  return 0;
}

// Ids must rise strictly and lie in [base, base + n). Testing against base first keeps the
// unsigned subtraction from wrapping. With base 100 and n 5, id 104 passes and 105 does not.
bool global_ids_ok(const std::vector<std::uint64_t>& ids, std::uint32_t count, std::int64_t base, std::uint64_t n) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (ids[i] < static_cast<std::uint64_t>(base) || ids[i] - static_cast<std::uint64_t>(base) >= n) return false;
    if (i > 0 && ids[i] <= ids[i - 1]) return false;
  }
  return true;
}

int32_t gather2_model(std::uint64_t points_bytes, std::uint64_t point_count, std::int64_t base,
                      const std::vector<std::uint64_t>& ids, bool ids_given, std::int32_t ids_bytes,
                      std::uint32_t count, std::uint32_t mode, std::int64_t first, std::int32_t out_bytes,
                      std::vector<std::uint64_t>& from) {
  // point_count is bounded before it is subtracted from kMaxPoints, and base is known to be
  // non-negative before its cast, so neither can wrap.
  if (count > kMaxGather || mode > 1 || point_count > kMaxPoints || points_bytes != kPoint * point_count || base < 0 ||
      static_cast<std::uint64_t>(base) > kMaxPoints - point_count || out_bytes < 0) {
    return 1;
  }
  if (mode == 1) {
    if (ids_given || ids_bytes != 0 || first < base) return 1;
    const std::uint64_t skip = static_cast<std::uint64_t>(first - base);
    // Two steps avoid a sum that could overflow. With 10 points and skip 7, a count of 3 fits and
    // a count of 4 is refused.
    if (skip > point_count || point_count - skip < count) return 1;
    if (static_cast<std::uint64_t>(out_bytes) < kPoint * count) return 2;
    for (std::uint32_t i = 0; i < count; ++i) from.push_back(skip + i);
    return 0;
  }
  // With a list, first has no role and must be 0; this is tested before the lengths, so it wins
  // over a short buffer.
  if (first != 0) return 1;
  if (static_cast<std::uint64_t>(ids_bytes) < 8ull * count || static_cast<std::uint64_t>(out_bytes) < kPoint * count)
    return 2;
  if (!global_ids_ok(ids, count, base, point_count)) return 5;
  for (std::uint32_t i = 0; i < count; ++i) from.push_back(ids[i] - static_cast<std::uint64_t>(base));
  return 0;
}

// A null list of length 0 is a valid span: it gives 0 for count 0 and 2 for a larger count within
// the maximum, provided limit is in range.
int32_t validate_model(const std::vector<std::uint64_t>& ids, bool ids_null, std::int32_t ids_bytes,
                       std::uint32_t count, std::uint64_t limit) {
  if (ids_bytes < 0 || count > kMaxGather || limit > kMaxPoints || (ids_null && ids_bytes != 0)) return 1;
  if (static_cast<std::uint64_t>(ids_bytes) < 8ull * count) return 2;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (ids[i] >= limit || (i > 0 && ids[i] <= ids[i - 1])) return 5;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint32_t which = in.ConsumeIntegral<std::uint8_t>() % 3;
  // The low four bits select at most one special case (1 to 11; the other values select none). Bit
  // 4 is the mode, bit 6 zeroes first, and bit 7 allows one list entry to be overwritten.
  const std::uint8_t knobs = in.ConsumeIntegral<std::uint8_t>();
  fuzz::Rng rng{in.ConsumeIntegral<std::uint64_t>()};
  std::uint32_t count = in.ConsumeIntegral<std::uint16_t>() % 300;
  if ((knobs & 0x0F) == 1) count = in.PickValueInArray<std::uint32_t>({kMaxGather, kMaxGather + 1});
  const std::uint32_t mode = (knobs & 0x0F) == 2 ? 2 : (knobs >> 4) & 1;
  const std::uint64_t point_count = in.ConsumeIntegral<std::uint16_t>() % 400;
  std::uint64_t points_bytes = kPoint * point_count;
  // With no points the change is always +1, since taking one from 0 would wrap to a huge length
  // and the buffer below is allocated from it.
  if ((knobs & 0x0F) == 3) points_bytes += in.ConsumeBool() || point_count == 0 ? 1 : -1;
  std::int64_t base = (knobs & 0x0F) == 4 ? -1 : in.ConsumeIntegral<std::uint32_t>() % 1000;
  // Either the highest base the window allows or one above it, which must give 1.
  if ((knobs & 0x0F) == 5)
    base = static_cast<std::int64_t>(kMaxPoints - point_count) + in.ConsumeIntegralInRange<std::int64_t>(0, 1);
  std::int64_t first = (knobs & 0x40) ? 0 : base + in.ConsumeIntegralInRange<std::int64_t>(-2, 20);

  // The list: indices (vopi_gather) or rising ids from the base (vopi2), with
  // a fault now and then.
  const std::uint32_t n = std::min<std::uint32_t>(count, 300);
  std::vector<std::uint64_t> list(n);
  std::uint64_t id = static_cast<std::uint64_t>(std::max<std::int64_t>(base, 0)) + rng.below(3);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (which == 0) {
      // The rare fault is the first index out of range. The bound is kept at 1 or more for an
      // empty point array, where every index is out of range anyway.
      list[i] = rng.below(200) == 0 ? point_count
                                    : rng.below(static_cast<std::uint32_t>(std::max<std::uint64_t>(point_count, 1)));
    } else {
      list[i] = id;
      // A step of 0 repeats the id, which breaks the strict rise; larger steps leave gaps, which
      // are allowed while the ids stay in the window.
      id += rng.below(300) == 0 ? 0 : 1 + (rng.below(8) == 0 ? rng.below(5) : 0);
    }
  }
  if (n > 0 && (knobs & 0x80) && rng.below(4) == 0) list[rng.below(n)] = rng.next() % (point_count + 1000);
  fuzz::Buffer list_buffer(8ull * n, 0);
  for (std::uint32_t i = 0; i < n; ++i) fuzz::store_le64(list_buffer.data() + 8 * i, list[i]);
  const bool list_given = mode != 1 || (knobs & 0x0F) == 6;
  std::int32_t list_bytes = list_given ? static_cast<std::int32_t>(list_buffer.size()) : 0;
  // Only a positive length is shortened, so list_bytes stays non-negative, as the gather models
  // assume when they cast it.
  if ((knobs & 0x0F) == 7 && list_bytes > 0) --list_bytes;
  if ((knobs & 0x0F) == 8 && mode == 1) list_bytes = 8;  // a length without a list
  const std::uint8_t* list_arg = list_given ? list_buffer.data() : nullptr;

  if (which == 2) {
    // id is already past the last entry, so the limit falls around the boundary. After a last id
    // of 7 and a step of 1, limit 7 refuses the list and 8 accepts it.
    const std::uint64_t limit = (knobs & 0x0F) == 9 ? kMaxPoints + 1 : id + rng.below(3) - 1;
    const std::int32_t bytes = (knobs & 0x0F) == 10 ? -8 : list_bytes;
    // A negative length gets a real pointer, so the refusal rests on the length and not on a null
    // list.
    const std::uint8_t* ids = bytes < 0 ? list_buffer.data() : list_arg;
    FUZZ_CHECK(vopi2_validate(ids, bytes, count, limit) == validate_model(list, ids == nullptr, bytes, count, limit));
    return 0;
  }

  fuzz::Buffer points(static_cast<std::size_t>(points_bytes), 0);
  // Random bytes make records differ, so copying the wrong one shows up in the comparison below.
  for (std::size_t i = 0; i < points.size(); ++i) points.data()[i] = static_cast<std::uint8_t>(rng.next());
  const std::uint64_t out_needed = kPoint * n;
  // One byte short, or up to two spare bytes that must keep their fill. For an empty list the
  // short case is -1, which gives 1 rather than 2.
  const std::int32_t out_bytes =
      static_cast<std::int32_t>(out_needed) + ((knobs & 0x0F) == 11 ? -1 : static_cast<std::int32_t>(rng.below(3)));
  fuzz::Buffer out(static_cast<std::size_t>(std::max(out_bytes, 0)), kFill);

  std::vector<std::uint64_t> from;
  std::int32_t status, want;
  if (which == 0) {
    status =
        vopi_gather(points.data(), points_bytes, point_count, list_arg, list_bytes, count, mode, out.data(), out_bytes);
    want = gather_model(points_bytes, point_count, list, list_arg != nullptr, list_bytes, count, mode, out_bytes, from);
  } else {
    status = vopi2_gather(points.data(), points_bytes, point_count, base, list_arg, list_bytes, count, mode, first,
                          out.data(), out_bytes);
    want = gather2_model(points_bytes, point_count, base, list, list_arg != nullptr, list_bytes, count, mode, first,
                         out_bytes, from);
  }
  // Compared before from is used: the models fill it only when they return 0, so past the refusal
  // branch it names every copied record.
  FUZZ_CHECK(status == want);
  if (status != 0) {
    FUZZ_CHECK(out.untouched_from(0, kFill));
    return 0;
  }
  for (std::size_t i = 0; i < from.size(); ++i) {
    FUZZ_CHECK(std::memcmp(out.data() + kPoint * i, points.data() + kPoint * from[i], kPoint) == 0);
  }
  FUZZ_CHECK(out.untouched_from(kPoint * from.size(), kFill));
  return 0;
}
