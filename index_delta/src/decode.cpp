// idd_decode with its verification: the total of the gaps for the range
// check, and the verify and write passes.
#include "codec.hpp"
#include "format.hpp"
#include "gaps_sse2.hpp"

namespace vorda::idd {

namespace {

// Set bits of a 64-bit word by parallel addition: pairs, nibbles, bytes,
// then one multiplication gathers the eight byte counts in the top byte.
inline uint64_t bit_count64(uint64_t x) {
  // Each pair of bits becomes its own count: 11 gives 3 - 1 = 2, 10 gives 2 - 1 = 1.
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  // The sum of the eight byte counts is at most 64, so it fits the top byte without a carry out of
  // it.
  return (x * 0x0101010101010101u) >> 56;
}

// d(k) of entry k (k >= 1) read one at a time.
template <uint32_t W>
inline uint32_t entry(const uint8_t* payload, uint32_t k) {
  // Payload entries start at index[1], hence the shift by one: in the bit form k = 10 gives g = 9,
  // which is bit 1 of byte 1.
  const uint32_t g = k - 1;
  if constexpr (W == kWidthBit) return (payload[g / 8] >> (g % 8)) & 1u;
  if constexpr (W == kWidthByte) return payload[g];
  if constexpr (W == kWidthWord) return load_le16(payload + 2 * g);
  return load_le32(payload + 4 * g);  // absolute: the index itself
}

#if VORDA_IDD_SSE2
// Fetches the four gaps g .. g + 3 as 32-bit lanes. In the bit form g must be a multiple of 4, so
// that the group is one half of a byte: g = 12 takes the high half of byte 1. write_gaps keeps to
// this by starting at k = 1 and stepping by 4.
template <uint32_t W>
inline __m128i gaps4(const uint8_t* payload, uint32_t g) {
  if constexpr (W == kWidthBit) return sse2::gaps_from_bits4((payload[g / 8] >> (g & 4)) & 0xFu);
  if constexpr (W == kWidthByte) return sse2::gaps_from_bytes4(payload + g);
  return sse2::gaps_from_words4(payload + 2 * g);
}
#endif

// Write pass of the bit, byte and word forms: index[k] = index[k - 1] +
// d(k) + 1. The range check came first, so 32-bit lanes cannot wrap.
template <uint32_t W>
void write_gaps(const uint8_t* payload, uint32_t count, uint32_t first, uint8_t* out) {
  store_le64(out, first);
  uint32_t k = 1;
  uint32_t prev = first;
#if VORDA_IDD_SSE2
  if (count >= 5) {
    __m128i base = _mm_set1_epi32(static_cast<int>(first));
    for (; k + 4 <= count; k += 4) {
      // With first = 10 and gaps 0, 2, 0, 1 the lanes must come out as 11, 14, 15, 17; 17 then
      // becomes the base of the next group.
      const __m128i v = _mm_add_epi32(base, sse2::prefix_sum4(gaps4<W>(payload, k - 1)));
      sse2::store_indices4(out + kIndexBytes * k, v);
      base = sse2::broadcast3(v);
    }
    // All lanes of base hold the last index written, so the lowest one is enough for the scalar
    // tail to continue from.
    prev = static_cast<uint32_t>(_mm_cvtsi128_si32(base));
  }
#endif
  for (; k < count; ++k) {
    prev += entry<W>(payload, k) + 1;
    store_le64(out + kIndexBytes * k, prev);
  }
}

// Entries are already indices, so this only widens them to 64 bits, and no group depends on the
// one before. index[0] comes from the header because the payload starts at index[1].
void write_absolute(const uint8_t* payload, uint32_t count, uint32_t first, uint8_t* out) {
  store_le64(out, first);
  uint32_t k = 1;
#if VORDA_IDD_SSE2
  for (; k + 4 <= count; k += 4)
    sse2::store_indices4(out + kIndexBytes * k,
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(payload + 4 * (k - 1))));
#endif
  for (; k < count; ++k) store_le64(out + kIndexBytes * k, entry<kWidthAbsolute>(payload, k));
}

}  // namespace

int32_t verify_absolute(const uint8_t* payload, uint32_t count, uint32_t first) {
  uint32_t k = 1;
  uint32_t prev = first;
#if VORDA_IDD_SSE2
  // The guard is needed because entries(1) loads four entries, 16 bytes, before any loop test.
  if (count >= 5) {
    // Each group's rise mask is ANDed in and judged after the vector part:
    // the status is the same as stopping at the first fall.
    const auto entries = [payload](uint32_t i) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(payload + 4 * (i - 1)));
    };
    __m128i cur = entries(1);
    // The first entry has its predecessor in the header, not in the payload, so `first` is moved
    // in ahead of entries 1 .. 3.
    __m128i ok = sse2::rises(cur, sse2::previous(cur, sse2::lane3(first)));
    for (k = 5; k + 4 <= count; k += 4) {
      cur = entries(k);
      // Loading one entry earlier lines up the predecessors: at k = 5, entries 5 .. 8 are compared
      // with entries 4 .. 7.
      ok = _mm_and_si128(ok, sse2::rises(cur, entries(k - 1)));  // entries k - 1 .. k + 2
    }
    if (_mm_movemask_epi8(ok) != 0xFFFF) return kStatusBadIndex;
    prev = sse2::lane3_of(cur);
  }
#endif
  for (; k < count; ++k) {
    const uint32_t cur = entry<kWidthAbsolute>(payload, k);
    // Equality fails too, since the list must rise strictly.
    if (cur <= prev) return kStatusBadIndex;
    prev = cur;
  }
  return kStatusOk;
}

namespace {

struct Header {
  uint32_t count;
  uint32_t version;
  uint32_t width;
  uint32_t first;
};

// Reads all 8 header bytes, so the caller must have checked the stream length first.
inline Header read_header(const uint8_t* s) {
  return {load_le16(s + kCountOffset), s[kVersionOffset], s[kWidthOffset], load_le32(s + kFirstOffset)};
}

// The checks of idd_decode in their order, the range check last; nothing
// is written until all of them have passed.
int32_t decode_checks(const uint8_t* stream, int64_t stream_bytes, const void* indices, int64_t indices_bytes,
                      const void* slot, Header* header) {
  if (!span_ok(stream, stream_bytes)) return kStatusBadArgument;
  if (!span_ok(indices, indices_bytes)) return kStatusBadArgument;
  if (!slot_ok(slot)) return kStatusBadArgument;
  const uint64_t stream_len = static_cast<uint64_t>(stream_bytes);
  const uint64_t out_len = static_cast<uint64_t>(indices_bytes);
  // Full buffer lengths are compared, so an overlap in output space the list would not use is
  // refused as well.
  if (overlaps(stream, stream_len, indices, out_len) || overlaps(slot, kSlotBytes, stream, stream_len) ||
      overlaps(slot, kSlotBytes, indices, out_len))
    return kStatusOverlap;
  if (stream_len < kHeaderBytes) return kStatusTooSmall;
  const Header h = read_header(stream);
  if (h.version != kStreamVersion) return kStatusBadStream;
  if (h.count < 1 || h.count > kMaxCount) return kStatusBadStream;
  if (!width_known(h.width)) return kStatusBadStream;
  // With no gaps, every form has an empty payload, so the length test below could not tell a wrong
  // width from the run form.
  if (h.count == 1 && h.width != kWidthRun) return kStatusBadStream;
  const uint32_t p = payload_bytes(h.count, h.width);
  if (stream_len != uint64_t{kHeaderBytes} + p) return kStatusBadStream;
  if (out_len < uint64_t{kIndexBytes} * h.count) return kStatusTooSmall;
  const uint8_t* payload = stream + kHeaderBytes;
  const uint32_t n = h.count - 1;
  // Only the low n % 8 bits of the last byte are gaps: count 6 gives n = 5 and one byte, whose top
  // three bits must be 0. sum_gaps counts whole bytes and relies on this. p is at least 1 here,
  // because count 1 was refused for this width.
  if (h.width == kWidthBit && n % 8 != 0 && (payload[p - 1] >> (n % 8)) != 0) return kStatusBadStream;
  switch (h.width) {
    case kWidthRun:
      // The last index is first + count - 1. With first = 2^32 - 2, count 2 passes and count 3
      // fails.
      if (uint64_t{h.first} + h.count > kMaxIndex + 1) return kStatusBadIndex;
      break;
    case kWidthAbsolute:
      if (verify_absolute(payload, h.count, h.first) != kStatusOk) return kStatusBadIndex;
      break;
    default:
      // Indices rise by construction, so testing the last one covers the list. It is first plus n
      // steps of one plus the gaps: first 10 with gaps 0 and 2 gives 10 + 2 + 2 = 14. The 64-bit
      // sum cannot wrap.
      if (uint64_t{h.first} + n + sum_gaps(payload, n, h.width) > kMaxIndex) return kStatusBadIndex;
      break;
  }
  *header = h;
  return kStatusOk;
}

}  // namespace

uint64_t sum_gaps(const uint8_t* payload, uint32_t n, uint32_t width) {
  uint64_t total = 0;
  uint32_t i = 0;
  if (width == kWidthBit) {
    const uint32_t bytes = (n + 7) / 8;
    for (; i + 8 <= bytes; i += 8) total += bit_count64(load_le64(payload + i));
    for (; i < bytes; ++i) total += bit_count64(payload[i]);
  } else if (width == kWidthByte) {
#if VORDA_IDD_SSE2
    // Sums of absolute differences against zero add up sixteen bytes into
    // two 64-bit lanes.
    __m128i acc = _mm_setzero_si128();
    // Leaves i at the first entry not yet summed, so the scalar loop takes over the rest, or
    // everything when SSE2 is off.
    for (; i + 16 <= n; i += 16)
      acc = _mm_add_epi64(
          acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(payload + i)), _mm_setzero_si128()));
    total = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
            static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
    for (; i < n; ++i) total += payload[i];
  } else if (width == kWidthWord) {
#if VORDA_IDD_SSE2
    // Each 32-bit lane receives at most 2 * 16383 / 8 entries of at most
    // 0xFFFF, far below 2^32.
    __m128i acc = _mm_setzero_si128();
    const __m128i z = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(payload + 2 * i));
      acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(v, z), _mm_unpackhi_epi16(v, z)));
    }
    // The four lanes are widened to 64 bits before they are added together.
    const __m128i wide = _mm_add_epi64(_mm_unpacklo_epi32(acc, z), _mm_unpackhi_epi32(acc, z));
    total = static_cast<uint64_t>(_mm_cvtsi128_si64(wide)) +
            static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(wide, wide)));
#endif
    for (; i < n; ++i) total += load_le16(payload + 2 * i);
  }
  return total;
}

// Choosing the form once here keeps the width test out of the loops. The run form has no case and
// would write nothing; idd_decode sends it to write_run instead.
int32_t write_decoded(const uint8_t* payload, uint32_t count, uint32_t width, uint32_t first, uint8_t* out) {
  switch (width) {
    case kWidthBit:
      write_gaps<kWidthBit>(payload, count, first, out);
      break;
    case kWidthByte:
      write_gaps<kWidthByte>(payload, count, first, out);
      break;
    case kWidthWord:
      write_gaps<kWidthWord>(payload, count, first, out);
      break;
    case kWidthAbsolute:
      write_absolute(payload, count, first, out);
      break;
    default:
      break;
  }
  return kStatusOk;
}

void write_run(uint32_t first, uint32_t count, uint8_t* out) {
  uint32_t k = 0;
#if VORDA_IDD_SSE2
  __m128i v = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(first)), _mm_setr_epi32(0, 1, 2, 3));
  for (; k + 4 <= count; k += 4) {
    sse2::store_indices4(out + kIndexBytes * k, v);
    // After the last group this may pass 2^32 - 1 and wrap, as with first = 2^32 - 4 and count 4,
    // but that value is never stored.
    v = _mm_add_epi32(v, _mm_set1_epi32(4));
  }
#endif
  for (; k < count; ++k) store_le64(out + kIndexBytes * k, uint64_t{first} + k);
}

}  // namespace vorda::idd

using namespace vorda::idd;

extern "C" {

// Runs every check before the first write, so a refused call leaves the output and the slot as
// they were. The write passes do no checking of their own and must not be reached with a header
// that decode_checks has not passed.
IDD_API int32_t idd_decode(const uint8_t* stream, int64_t stream_bytes, void* indices, int64_t indices_bytes,
                           uint32_t* written_count) {
  Header h{};
  const int32_t status = decode_checks(stream, stream_bytes, indices, indices_bytes, written_count, &h);
  if (status != kStatusOk) return status;
  uint8_t* out = static_cast<uint8_t*>(indices);
  if (h.width == kWidthRun)
    write_run(h.first, h.count, out);
  else
    write_decoded(stream + kHeaderBytes, h.count, h.width, h.first, out);
  store_slot(written_count, h.count);
  return kStatusOk;
}

}  // extern "C"
