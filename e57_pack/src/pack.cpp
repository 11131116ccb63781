// voep_pack and the constant exports of the E57 record packer.
#include "vorda/e57_pack.h"

#include <algorithm>
#include <cstdint>

#include "groups.hpp"
#include "kernel.hpp"
#include "pack.hpp"
#include "pairs_sse2.hpp"
#include "records.hpp"
#include "rules.hpp"

namespace vorda::e57 {
namespace {

// The argument tests, in order; the first failure decides and nothing has
// been written yet.
bool arguments_ok(const std::uint8_t* records, std::uint32_t record_count, const std::uint8_t* points,
                  std::int32_t points_bytes, std::uint32_t accept_mask, std::int32_t capacity, const void* stats_out) {
  if (accept_mask > kMaxAcceptMask) return false;
  if (capacity < 1 || capacity > kMaxCapacity) return false;
  if (record_count > kMaxRecords) return false;
  if (records == nullptr || points == nullptr || stats_out == nullptr) return false;
  if (points_bytes < static_cast<std::int32_t>(out::kSize) * capacity) return false;
  return true;
}

// Where a call has got to.
struct Run {
  explicit Run(std::uint8_t* points) : p(points) {}
  std::uint8_t* p;  // the next RawPoint
  Box box;
  std::int32_t packed = 0;
  std::int32_t skipped = 0;

  void store(std::uint8_t* s) const {
    double lo[3], hi[3];
    box.get(lo, hi);
    store_le_double(s + stats::kMinX, lo[0]);
    store_le_double(s + stats::kMinY, lo[1]);
    store_le_double(s + stats::kMinZ, lo[2]);
    store_le_double(s + stats::kMaxX, hi[0]);
    store_le_double(s + stats::kMaxY, hi[1]);
    store_le_double(s + stats::kMaxZ, hi[2]);
    store_le32(s + stats::kConsumed,
               static_cast<std::uint32_t>(packed + skipped));  // a rejected record is counted nowhere
    store_le32(s + stats::kPacked, static_cast<std::uint32_t>(packed));
    store_le32(s + stats::kSkipped, static_cast<std::uint32_t>(skipped));
    store_le32(s + stats::kReserved, 0);
  }
};

// One record by the rules; false when it is rejected and the call ends.
inline bool one_record(const std::uint8_t* r, std::uint32_t accept_mask, Run& run) {
  unsigned intensity_byte = 0;
  const Verdict verdict = vet(r, accept_mask, &intensity_byte);
  if (verdict == Verdict::reject) return false;
  if (verdict == Verdict::skip) {
    ++run.skipped;
    return true;
  }
  write_point(run.p, r, intensity_byte);
  run.p += out::kSize;
  run.box.widen(r);
  ++run.packed;
  return true;
}

// The hardware prefetcher alone falls behind when the records come from
// memory; asking for them about 1 KiB ahead hides most of that latency
// behind the checks. The address is formed as an integer: near the end it
// lies past the records, which a prefetch may name but a pointer may not.
constexpr std::uintptr_t kPrefetchDistance = 26 * in::kSize;

inline void prefetch_ahead(const std::uint8_t* r) {
  prefetch(reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(r) + kPrefetchDistance));
}

// The statistics live in registers and are stored once at the end; for
// buffers that do not overlap this is the same as resetting them first.
void pack([[maybe_unused]] Kernel kernel, const std::uint8_t* records, std::uint32_t record_count, std::uint8_t* points,
          std::uint32_t accept_mask, std::int32_t capacity, std::uint8_t* stats_out) {
  Run run(points);
  std::uint32_t i = 0;
#if VORDA_E57_SSE2
  // Pairs while two records and room for two points remain. A pair that is
  // not plain goes through the rules record by record, so an odd record
  // costs one failed pair test and two slow steps.
  const sse2::PairRule rule = sse2::PairRule::for_mask(accept_mask);
  if (rule.enabled && kernel != Kernel::scalar) {
#if VORDA_E57_X86
    // With AVX-512 (AVX2), whole groups of eight (four) while they are
    // plain and fit; the group that stops them (or the last records) goes
    // by pairs, then groups are tried again.
    const bool groups = kernel >= Kernel::avx2;
    const std::uint32_t group = kernel == Kernel::avx512 ? avx512::kGroup : avx2::kGroup;
    std::uint32_t pairs_left = 0;
#endif
    while (i + 2 <= record_count && run.packed + 2 <= capacity) {
#if VORDA_E57_X86
      if (groups && pairs_left == 0) {
        const std::uint32_t room = static_cast<std::uint32_t>(capacity - run.packed);
        const std::uint32_t fit = std::min(record_count - i, room) / group;
        const std::uint8_t* r = records + static_cast<std::size_t>(i) * in::kSize;
        const Groups done = kernel == Kernel::avx512 ? avx512::pack_groups(r, fit, run.p, run.box, rule)
                                                     : avx2::pack_groups(r, fit, run.p, run.box, rule);
        i += done.records;
        run.p += static_cast<std::size_t>(done.packed) * out::kSize;
        run.packed += done.packed;
        run.skipped += done.skipped;
        pairs_left = group / 2;
        continue;
      }
      if (groups) --pairs_left;
#endif
      const std::uint8_t* r = records + static_cast<std::size_t>(i) * in::kSize;
      prefetch_ahead(r);
      if (sse2::pack_pair(r, run.p, run.box, rule)) {
        run.p += 2 * out::kSize;
        run.packed += 2;
      } else if (!one_record(r, accept_mask, run) ||
                 (run.packed < capacity && !one_record(r + in::kSize, accept_mask, run))) {
        run.store(stats_out);
        return;
      }
      i += 2;
    }
  }
#endif
  // Record by record; capacity >= 1, and a full output ends the call before
  // the next record is looked at.
  for (; i < record_count && run.packed < capacity; ++i) {
    prefetch_ahead(records + static_cast<std::size_t>(i) * in::kSize);
    if (!one_record(records + static_cast<std::size_t>(i) * in::kSize, accept_mask, run)) break;
  }
  run.store(stats_out);
}

}  // namespace

std::int32_t pack_with(Kernel kernel, const std::uint8_t* records, std::uint32_t record_count, std::uint8_t* points,
                       std::int32_t points_bytes, std::uint32_t accept_mask, std::int32_t capacity,
                       E57PackStats* stats) {
  if (!arguments_ok(records, record_count, points, points_bytes, accept_mask, capacity, stats)) {
    return VOEP_STATUS_BAD_ARGUMENT;
  }
  // Nothing below throws or allocates. The stats go out as little-endian
  // byte stores, like every other field of the interface.
  pack(kernel, records, record_count, points, accept_mask, capacity, reinterpret_cast<std::uint8_t*>(stats));
  return VOEP_STATUS_OK;
}

}  // namespace vorda::e57

extern "C" {

VOEP_API int32_t voep_abi_version(void) { return vorda::e57::kAbiVersion; }

VOEP_API int32_t voep_point_size(void) { return vorda::e57::in::kSize; }

VOEP_API int32_t voep_stats_size(void) { return vorda::e57::stats::kSize; }

VOEP_API int32_t voep_pack(const uint8_t* records, uint32_t record_count, uint8_t* points, int32_t points_bytes,
                           uint32_t accept_mask, int32_t capacity, E57PackStats* stats) {
  using namespace vorda::e57;
  return pack_with(chosen_kernel(), records, record_count, points, points_bytes, accept_mask, capacity, stats);
}

}  // extern "C"
