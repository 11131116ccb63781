/*
 * Looks up one table byte for each packed value and reports whether every raw value stayed within
 * the field's range. Each call to table_values asks best_kernel, which weighs a process-wide limit
 * against what the processor reports, and then runs either the AVX2 loop or the scalar one. The
 * AVX2 path handles whole groups of eight and hands the remainder to the scalar form, so both need
 * readable bytes past the last value.
 */
#include "unpack.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "lanes_avx2.hpp"

namespace vef {
namespace {

// The limit starts at the best unless VORDA_KERNEL, as the libraries read
// it, names a narrower kernel: scalar or sse2 (the reader's SSE2 loops are
// part of its column path) keep the column path.
int initial_limit() {
  const char* name = std::getenv("VORDA_KERNEL");
  if (name && (std::strcmp(name, "scalar") == 0 || std::strcmp(name, "sse2") == 0))
    return static_cast<int>(Kernel::scalar);
  return static_cast<int>(Kernel::avx2);
}

// Set from the environment once at start-up; later changes go through limit_kernels. Relaxed order
// is enough because no other data is published through this number.
std::atomic<int> kernel_limit{initial_limit()};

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
    // With width 3, the value at bit 9 starts in byte 1 and is shifted down by 1. The load takes
    // eight bytes whatever the width, hence the slack after the stream.
    const uint64_t raw = (load64(p + (bit >> 3)) >> (bit & 7)) & mask;
    // An out-of-range value does not stop the loop: with width 3 and range 5, a raw 7 marks `over`
    // yet still reads table[7], so the table must cover every value of the width.
    over |= raw > range;
    out[i] = table[raw];
  }
  return over == 0;
}

#if defined(__x86_64__)
namespace {

// The steps of eight values from q, while k - i holds eight; returns the
// values done.
template <Lookup kLookup>
__attribute__((target("avx2"))) size_t steps(const uint8_t* q, size_t k, unsigned width, const Lanes& u,
                                             const uint8_t* table, uint8_t* out, __m256i& over) {
  const __m256i low_bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                                             -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  size_t i = 0;
  // Eight values of `width` bits fill exactly `width` bytes, so the bit offset within the first
  // byte is the same at every step and one set of lanes serves the whole loop.
  for (; i + 8 <= k; i += 8, q += width) {
    const __m256i raw = raw_lanes(u, q);
    over = _mm256_or_si256(over, _mm256_cmpgt_epi32(raw, u.limit));
    const __m256i got = _mm256_shuffle_epi8(entry_lanes<kLookup>(u, table, raw), low_bytes);
    // The shuffle left four result bytes at the bottom of each 128-bit half; this joins them in
    // order, and the store writes just those eight.
    const __m128i eight = _mm_unpacklo_epi32(_mm256_castsi256_si128(got), _mm256_extracti128_si256(got, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), eight);
  }
  return i;
}

}  // namespace

// Eight values a step (lanes_avx2.hpp), the low bytes of their entries
// kept.
__attribute__((target("avx2"))) bool table_values_avx2(const uint8_t* p, uint64_t bit, unsigned width, uint32_t range,
                                                       const uint8_t* table, int shift, uint8_t* out, size_t k) {
  const Lanes u = lanes_for(bit, width, range, table, shift);
  __m256i over = _mm256_setzero_si256();
  const uint8_t* q = p + (bit >> 3);
  const size_t i = u.lookup == kShuffle ? steps<kShuffle>(q, k, width, u, table, out, over)
                   : u.lookup == kShift ? steps<kShift>(q, k, width, u, table, out, over)
                                        : steps<kGather>(q, k, width, u, table, out, over);
  const bool fine = _mm256_testz_si256(over, over) != 0;
  // At most seven values remain. The scalar call stands before `fine` so that the tail is written
  // even when a vector step found a value out of range.
  return table_values_scalar(p, bit + i * width, width, range, table, out + i, k - i) && fine;
}
#endif

bool table_values(const uint8_t* p, uint64_t bit, unsigned width, uint32_t range, const uint8_t* table, int shift,
                  uint8_t* out, size_t k) {
#if defined(__x86_64__)
  if (vector_kernels()) return table_values_avx2(p, bit, width, range, table, shift, out, k);
#else
  (void)shift;
#endif
  return table_values_scalar(p, bit, width, range, table, out, k);
}

void limit_kernels(Kernel limit) { kernel_limit.store(static_cast<int>(limit), std::memory_order_relaxed); }

Kernel best_kernel() {
  const int limit = kernel_limit.load(std::memory_order_relaxed);
  if (limit >= static_cast<int>(Kernel::avx2) && avx2_available()) return Kernel::avx2;
  return Kernel::scalar;
}

bool vector_kernels() { return best_kernel() != Kernel::scalar; }

const char* kernel_name() {
  const Kernel k = best_kernel();
  return k == Kernel::avx2 ? "avx2" : "scalar";
}

}  // namespace vef
