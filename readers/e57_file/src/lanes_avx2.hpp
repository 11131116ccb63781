// Eight narrow bit-packed values at a time in the 32-bit lanes of an AVX2
// register, and their table entries: shared by the unpacking of byte
// columns and the one-pass record kernel. x86-64 only; every function is
// compiled for AVX2 alone and runs only where the processor has it.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vef {

// How eight raw values become their table entries.
// (kIdentity: a shift of 0, which the record kernel spares.)
enum Lookup { kShuffle, kShift, kGather, kIdentity };

// Eight values of w bits take w bytes, so every step of eight starts at the
// same bit within a byte, and one byte shuffle and one variable shift per
// step, both fixed for a run of steps, bring each value into its lane:
// lanes 0..3 from the 16 bytes at the step's first byte, lanes 4..7 from
// the 16 bytes at value 4's first byte (`high` bytes on). A table that is
// raw >> shift (an 8-bit colour, the high byte of a 16-bit one, most
// intensities) is that shift; any other of up to 16 entries is looked up
// with a byte shuffle, a larger one gathered, 4 bytes at each raw value
// (hence its slack).
struct Lanes {
  __m256i pick, shift, mask, limit, entries;
  __m128i down;  // the table's shift
  size_t high;
  Lookup lookup;
};

__attribute__((target("avx2"))) inline Lanes lanes_for(uint64_t bit, unsigned width, uint32_t range,
                                                       const uint8_t* table, int shift) {
  const unsigned off = static_cast<unsigned>(bit & 7);
  Lanes u;
  u.high = (off + 4 * width) >> 3;
  alignas(32) uint8_t pick[32];
  alignas(32) uint32_t bit_shift[8];
  for (unsigned j = 0; j < 8; ++j) {
    const unsigned at = off + j * width;
    const unsigned first = (at >> 3) - (j < 4 ? 0 : static_cast<unsigned>(u.high));
    for (unsigned b = 0; b < 4; ++b) pick[4 * j + b] = static_cast<uint8_t>(first + b);
    bit_shift[j] = at & 7;
  }
  u.pick = _mm256_load_si256(reinterpret_cast<const __m256i*>(pick));
  u.shift = _mm256_load_si256(reinterpret_cast<const __m256i*>(bit_shift));
  u.mask = _mm256_set1_epi32(static_cast<int32_t>((1u << width) - 1));
  u.limit = _mm256_set1_epi32(static_cast<int32_t>(range));
  __m128i small;
  std::memcpy(&small, table, sizeof small);  // table_bytes: at least 16
  u.entries = _mm256_broadcastsi128_si256(small);
  u.down = _mm_cvtsi32_si128(shift < 0 ? 0 : shift);
  u.lookup = shift >= 0 ? kShift : width <= 4 ? kShuffle : kGather;
  return u;
}

// The raw values of the step at q, one a lane.
__attribute__((target("avx2"))) inline __m256i raw_lanes(const Lanes& u, const uint8_t* q) {
  const __m256i bytes =
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + u.high), reinterpret_cast<const __m128i*>(q));
  return _mm256_and_si256(_mm256_srlv_epi32(_mm256_shuffle_epi8(bytes, u.pick), u.shift), u.mask);
}

// The table entries of raw lanes; only the low byte of each lane counts
// (the others hold entry 0 or the entries after raw).
template <Lookup kLookup>
__attribute__((target("avx2"))) inline __m256i entry_lanes(const Lanes& u, const uint8_t* table, __m256i raw) {
  if constexpr (kLookup == kShuffle) {
    // The upper bytes of a lane are 0 and look up entry 0.
    return _mm256_shuffle_epi8(u.entries, raw);
  } else if constexpr (kLookup == kShift) {
    (void)table;
    return _mm256_srl_epi32(raw, u.down);
  } else if constexpr (kLookup == kIdentity) {
    (void)u;
    (void)table;
    return raw;
  } else {
    (void)u;
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), raw, 1);
  }
}

}  // namespace vef
#endif
