// voep_pack and the constant exports of the E57 record packer.
#include "vorda/e57_pack.h"

#if !(defined(__x86_64__) || defined(_M_X64))
#error "the packer is written for x86-64 and its SSE2 base instruction set"
#endif
#include <emmintrin.h>

#include <cstdint>
#include <limits>

#include "records.hpp"

namespace vorda::e57 {
namespace {

// The argument tests, in order; the first failure decides and nothing has
// been written yet.
bool arguments_ok(const std::uint8_t* records, std::uint32_t record_count,
                  const std::uint8_t* points, std::int32_t points_bytes,
                  std::uint32_t accept_mask, std::int32_t capacity, const void* stats_out) {
  if (accept_mask > max_accept_mask) return false;
  if (capacity < 1 || capacity > max_capacity) return false;
  if (record_count > max_records) return false;
  if (records == nullptr || points == nullptr || stats_out == nullptr) return false;
  if (points_bytes < static_cast<std::int32_t>(out::size) * capacity) return false;
  return true;
}

enum class Verdict { pack, skip, reject };

// The library runs on x86-64, where SSE2 is part of the base instruction
// set; the record is handled as two 16-byte vectors (x y, z intensity) plus
// the word of its last eight bytes, which keeps the loop near the speed of a
// plain copy of the input.
struct Record {
  __m128i xy;          // x, y
  __m128i zi;          // z, intensity
  __m128d intensity;   // intensity again, in the low lane for the scalar conversions
  // Bytes 32..39 (red, green, blue, the three flags, the two reserved bytes)
  // as one little-endian word, byte k of it at bits 8k.
  std::uint64_t tail;

  static Record load(const std::uint8_t* r) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + in::x)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + in::z)),
            _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + in::intensity))),
            load_le64(r + in::red)};
  }
  unsigned byte(std::size_t offset) const {
    return static_cast<unsigned>(tail >> (8 * (offset - in::red))) & 0xFFu;
  }
  unsigned colour_invalid() const { return byte(in::colour_invalid); }
  unsigned intensity_invalid() const { return byte(in::intensity_invalid); }
  unsigned point_invalid() const { return byte(in::point_invalid); }
};

// Set bits of the tail word that a record may not have: all but bit 0 of
// each flag byte, and every bit of the two reserved bytes.
constexpr std::uint64_t flag_high_bits_and_reserved = 0xFFFF'FEFE'FE00'0000u;

// True when any of x, y, z, intensity is infinite or NaN (exponent all
// ones). The exponent lies in the high 32 bits of each double; those four
// words are gathered into one vector and tested at once.
inline bool any_not_finite(const Record& r) {
  constexpr int high_words = _MM_SHUFFLE(3, 1, 3, 1);
  const __m128 high = _mm_shuffle_ps(_mm_castsi128_ps(r.xy), _mm_castsi128_ps(r.zi), high_words);
  const __m128i e = _mm_set1_epi32(0x7FF0'0000);
  const __m128i hit = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(high), e), e);
  return _mm_movemask_epi8(hit) != 0;
}

// The per-record rules, in the order they are applied; the first that fails
// rejects the record. Every rejection ends the call the same way, so tests
// that are adjacent in the list share one branch (the three flags with the
// reserved bytes, the four finiteness tests) with no change of outcome.
inline Verdict vet(const Record& r, std::uint32_t accept_mask, int* intensity_byte) {
  // Flags above 1 (colour, intensity, point), then a reserved byte not 0.
  if ((r.tail & flag_high_bits_and_reserved) != 0) return Verdict::reject;

  // A skipped record is tested for nothing more.
  if (r.point_invalid() == 1) return Verdict::skip;

  // x, y, z, intensity finite; the intensity also when intensity_invalid is
  // 1: a NaN there means a broken record, not a missing intensity.
  if (any_not_finite(r)) return Verdict::reject;

  const unsigned combination = r.colour_invalid() + 2u * r.intensity_invalid();
  if ((accept_mask >> combination & 1u) == 0) return Verdict::reject;

  *intensity_byte = 0;
  if (r.intensity_invalid() == 0) {
    // A whole number from 0 to 255: its truncation toward zero is in range
    // and converts back to the same value. The instruction gives INT_MIN for
    // anything beyond the 32-bit range, which fails the range test; -0.0
    // truncates to 0 and compares equal.
    const __m128d v = r.intensity;
    const int truncated = _mm_cvttsd_si32(v);
    if (static_cast<unsigned>(truncated) > max_intensity) return Verdict::reject;
    if (!_mm_ucomieq_sd(_mm_cvtsi32_sd(v, truncated), v)) return Verdict::reject;
    *intensity_byte = truncated;
  }
  return Verdict::pack;
}

inline void write_point(std::uint8_t* p, const Record& r, int intensity_byte) {
  constexpr std::uint64_t grey = std::uint64_t{invalid_colour} * 0x01'01'01u;
  const std::uint64_t rgb = r.colour_invalid() != 0 ? grey : (r.tail & 0xFF'FF'FFu);
  const std::uint64_t point_tail = rgb | static_cast<std::uint64_t>(intensity_byte) << 24;  // extra = 0

  // Bit for bit: -0.0 stays -0.0, no conversion of the coordinates.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + out::x), r.xy);
  const auto z = static_cast<std::uint64_t>(_mm_cvtsi128_si64(r.zi));
  // z and the five tail bytes in two 8-byte stores: the second starts three
  // bytes back, rewriting z's top three bytes with the same values, and ends
  // exactly at byte 29, so nothing past the record is touched.
  store_le64(p + out::z, z);
  store_le64(p + out::red - 3, z >> 40 | point_tail << 24);
}

// The box and the counts of one call.
struct Stats {
  // x and y of the minimum and maximum in one vector each, z in the low lane
  // of another. minpd(m, c) is "m < c ? m : c", so a minimum takes c when
  // c <= m, and maxpd a maximum when c >= m: of two equal values (0.0 and
  // -0.0) the later one wins. No NaN reaches here.
  __m128d min_xy = _mm_set1_pd(std::numeric_limits<double>::infinity());
  __m128d min_z = min_xy;
  __m128d max_xy = _mm_set1_pd(-std::numeric_limits<double>::infinity());
  __m128d max_z = max_xy;
  std::int32_t packed = 0;
  std::int32_t skipped = 0;

  void widen(const Record& r) {
    const __m128d xy = _mm_castsi128_pd(r.xy);
    const __m128d zi = _mm_castsi128_pd(r.zi);
    min_xy = _mm_min_pd(min_xy, xy);
    max_xy = _mm_max_pd(max_xy, xy);
    min_z = _mm_min_sd(min_z, zi);
    max_z = _mm_max_sd(max_z, zi);
  }

  void store(std::uint8_t* s) const {
    double lo[2], hi[2];
    _mm_storeu_pd(lo, min_xy);
    _mm_storeu_pd(hi, max_xy);
    store_le_double(s + stats::min_x, lo[0]);
    store_le_double(s + stats::min_y, lo[1]);
    store_le_double(s + stats::min_z, _mm_cvtsd_f64(min_z));
    store_le_double(s + stats::max_x, hi[0]);
    store_le_double(s + stats::max_y, hi[1]);
    store_le_double(s + stats::max_z, _mm_cvtsd_f64(max_z));
    store_le_i32(s + stats::consumed, packed + skipped);  // a rejected record is counted nowhere
    store_le_i32(s + stats::packed, packed);
    store_le_i32(s + stats::skipped, skipped);
    store_le_i32(s + stats::reserved, 0);
  }
};

constexpr std::uint32_t prefetch_records = 26;  // about 1 KiB ahead

// The statistics live in registers and are stored once at the end; for
// buffers that do not overlap this is the same as resetting them first.
void pack(const std::uint8_t* records, std::uint32_t record_count, std::uint8_t* points,
          std::uint32_t accept_mask, std::int32_t capacity, std::uint8_t* stats_out) {
  Stats st;
  std::uint8_t* p = points;
  // capacity >= 1, so the "output full" test can run right after each
  // packed record: the next record is then not looked at, as required.
  for (std::uint32_t i = 0; i < record_count; ++i) {
    // The hardware prefetcher alone falls behind when the records come from
    // memory; asking for them some way ahead (never past the last one) hides
    // most of that latency behind the checks.
    const std::uint32_t ahead = i + prefetch_records < record_count ? i + prefetch_records : record_count - 1;
    _mm_prefetch(reinterpret_cast<const char*>(records + static_cast<std::size_t>(ahead) * in::size),
                 _MM_HINT_T0);
    const Record r = Record::load(records + static_cast<std::size_t>(i) * in::size);
    int intensity_byte;
    const Verdict verdict = vet(r, accept_mask, &intensity_byte);
    if (verdict == Verdict::reject) break;
    if (verdict == Verdict::skip) {
      ++st.skipped;
      continue;
    }
    write_point(p, r, intensity_byte);
    p += out::size;
    st.widen(r);
    if (++st.packed == capacity) break;
  }
  st.store(stats_out);
}

}  // namespace
}  // namespace vorda::e57

extern "C" {

VOEP_API int32_t voep_abi_version(void) { return vorda::e57::abi_version; }

VOEP_API int32_t voep_point_size(void) { return vorda::e57::in::size; }

VOEP_API int32_t voep_stats_size(void) { return vorda::e57::stats::size; }

VOEP_API int32_t voep_pack(const uint8_t* records, uint32_t record_count, uint8_t* points,
                           int32_t points_bytes, uint32_t accept_mask, int32_t capacity,
                           E57PackStats* stats) {
  using namespace vorda::e57;
  if (!arguments_ok(records, record_count, points, points_bytes, accept_mask, capacity, stats)) {
    return VOEP_STATUS_BAD_ARGUMENT;
  }
  // Nothing below throws or allocates. The stats go out as little-endian
  // byte stores, like every other field of the interface.
  pack(records, record_count, points, accept_mask, capacity, reinterpret_cast<std::uint8_t*>(stats));
  return VOEP_STATUS_OK;
}

}  // extern "C"
