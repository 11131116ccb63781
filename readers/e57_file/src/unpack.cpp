#include "unpack.hpp"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vef {
namespace {

std::atomic<bool> forced_scalar{false};

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;  // little-endian hosts only, as the decoder
}

bool avx2_available() {
#if defined(__x86_64__)
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
#else
  return false;
#endif
}

}  // namespace

bool table_values_scalar(const uint8_t* p, uint64_t bit, unsigned width, uint32_t range, const uint8_t* table,
                         uint8_t* out, size_t k) {
  const uint64_t mask = (uint64_t{1} << width) - 1;
  uint64_t over = 0;
  for (size_t i = 0; i < k; ++i, bit += width) {
    const uint64_t raw = (load64(p + (bit >> 3)) >> (bit & 7)) & mask;
    over |= raw > range;
    out[i] = table[raw];
  }
  return over == 0;
}

#if defined(__x86_64__)
namespace {

// How a step's eight raw values become their table entries.
enum Lookup { kShuffle, kIdentity, kGather };

struct Unpack {
  __m256i pick, shift, mask, limit, entries;
};

// The steps of eight values from q, while k - i holds eight; returns the
// values done.
template <Lookup kLookup>
__attribute__((target("avx2"))) size_t steps(const uint8_t* q, size_t k, unsigned width, size_t high, const Unpack& u,
                                             const uint8_t* table, uint8_t* out, __m256i& over) {
  const __m256i low_bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                                             -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  size_t i = 0;
  for (; i + 8 <= k; i += 8, q += width) {
    const __m256i bytes =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + high), reinterpret_cast<const __m128i*>(q));
    const __m256i raw = _mm256_and_si256(_mm256_srlv_epi32(_mm256_shuffle_epi8(bytes, u.pick), u.shift), u.mask);
    over = _mm256_or_si256(over, _mm256_cmpgt_epi32(raw, u.limit));
    __m256i got;
    if constexpr (kLookup == kShuffle) {
      // The upper bytes of a lane are 0 and look up entry 0, then dropped.
      got = _mm256_shuffle_epi8(u.entries, raw);
    } else if constexpr (kLookup == kIdentity) {
      got = raw;
    } else {
      got = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), raw, 1);
    }
    got = _mm256_shuffle_epi8(got, low_bytes);
    const __m128i eight = _mm_unpacklo_epi32(_mm256_castsi256_si128(got), _mm256_extracti128_si256(got, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), eight);
  }
  return i;
}

}  // namespace

// Eight values a step. Eight values of w bits take w bytes, so every step
// starts at the same bit within a byte, and one byte shuffle and one
// variable shift per step, both fixed for the call, bring each value into
// its 32-bit lane: lanes 0..3 from the 16 bytes at the step's first byte,
// lanes 4..7 from the 16 bytes at value 4's first byte. A table of up to 16
// entries is looked up with a byte shuffle, a larger one gathered, 4 bytes
// at each raw value (hence its slack), and the low bytes kept.
__attribute__((target("avx2"))) bool table_values_avx2(const uint8_t* p, uint64_t bit, unsigned width, uint32_t range,
                                                       const uint8_t* table, bool identity, uint8_t* out, size_t k) {
  const unsigned off = static_cast<unsigned>(bit & 7);
  const size_t high = (off + 4 * width) >> 3;  // value 4's first byte, from the step's
  alignas(32) uint8_t pick[32];
  alignas(32) uint32_t shift[8];
  for (unsigned j = 0; j < 8; ++j) {
    const unsigned at = off + j * width;
    const unsigned first = (at >> 3) - (j < 4 ? 0 : static_cast<unsigned>(high));
    for (unsigned b = 0; b < 4; ++b) pick[4 * j + b] = static_cast<uint8_t>(first + b);
    shift[j] = at & 7;
  }
  Unpack u;
  u.pick = _mm256_load_si256(reinterpret_cast<const __m256i*>(pick));
  u.shift = _mm256_load_si256(reinterpret_cast<const __m256i*>(shift));
  u.mask = _mm256_set1_epi32(static_cast<int32_t>((1u << width) - 1));
  u.limit = _mm256_set1_epi32(static_cast<int32_t>(range));
  __m128i small;
  std::memcpy(&small, table, sizeof small);  // table_bytes: at least 16
  u.entries = _mm256_broadcastsi128_si256(small);
  __m256i over = _mm256_setzero_si256();
  const uint8_t* q = p + (bit >> 3);
  const size_t i = width <= 4 ? steps<kShuffle>(q, k, width, high, u, table, out, over)
                   : identity ? steps<kIdentity>(q, k, width, high, u, table, out, over)
                              : steps<kGather>(q, k, width, high, u, table, out, over);
  const bool fine = _mm256_testz_si256(over, over) != 0;
  return table_values_scalar(p, bit + i * width, width, range, table, out + i, k - i) && fine;
}
#endif

bool table_values(const uint8_t* p, uint64_t bit, unsigned width, uint32_t range, const uint8_t* table, bool identity,
                  uint8_t* out, size_t k) {
#if defined(__x86_64__)
  if (avx2_available() && !forced_scalar.load(std::memory_order_relaxed))
    return table_values_avx2(p, bit, width, range, table, identity, out, k);
#else
  (void)identity;
#endif
  return table_values_scalar(p, bit, width, range, table, out, k);
}

void force_scalar_kernels(bool scalar) { forced_scalar.store(scalar, std::memory_order_relaxed); }

const char* kernel_name() { return avx2_available() && !forced_scalar.load() ? "avx2" : "scalar"; }

}  // namespace vef
