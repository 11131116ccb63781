// idd_encode, its list analysis and payload writing, and the constant
// exports.
#include "codec.hpp"
#include "format.hpp"
#include "gaps_sse2.hpp"

#include <cstring>

namespace vorda::idd {

namespace {

// The narrowest form whose entries hold every d(k): since the OR of
// non-negative numbers stays within 0xFF (0xFFFF) exactly when each of them
// does, the OR of all d(k) decides it.
uint32_t form_for(uint32_t m) {
  if (m == 0) return kWidthRun;
  if (m == 1) return kWidthBit;
  if (m <= 0xFF) return kWidthByte;
  if (m <= 0xFFFF) return kWidthWord;
  return kWidthAbsolute;
}

// One-gap rules, used for the groups' tails and for lists of under five.
template <uint32_t W>
inline void put_entry(uint8_t* payload, uint32_t k, uint32_t cur, uint32_t d) {
  const uint32_t g = k - 1;
  switch (W) {
    case kWidthByte:
      payload[g] = static_cast<uint8_t>(d);
      break;
    case kWidthWord:
      store_le16(payload + 2 * g, d);
      break;
    case kWidthAbsolute:
      store_le32(payload + 4 * g, cur);
      break;
    case kWidthBit:
      if (g % 8 == 0) payload[g / 8] = 0;  // earlier contents never matter
      payload[g / 8] = static_cast<uint8_t>(payload[g / 8] | d << (g % 8));
      break;
    default:
      break;
  }
}

#if VORDA_IDD_SSE2
// The SSE2 part of the payload: groups of four gaps, stored several groups
// at a time where a whole register of entries is ready (sixteen bytes, eight
// words, sixteen bits). Returns the k at which the one-at-a-time tail starts.
template <uint32_t W>
uint32_t write_groups(const uint8_t* list, uint32_t count, uint8_t* payload) {
  uint32_t k = 1;
  const auto at = [list](uint32_t i) { return list + kIndexBytes * i; };
  if constexpr (W == kWidthByte) {
    for (; k + 16 <= count; k += 16)
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(payload + k - 1),
          sse2::bytes16(sse2::gaps4(at(k)), sse2::gaps4(at(k + 4)), sse2::gaps4(at(k + 8)), sse2::gaps4(at(k + 12))));
    for (; k + 4 <= count; k += 4) {
      const uint32_t b = sse2::bytes4(sse2::gaps4(at(k)));
      std::memcpy(payload + k - 1, &b, 4);
    }
  } else if constexpr (W == kWidthWord) {
    for (; k + 8 <= count; k += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(payload + 2 * (k - 1)),
                       sse2::words8(sse2::gaps4(at(k)), sse2::gaps4(at(k + 4))));
    for (; k + 4 <= count; k += 4)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(payload + 2 * (k - 1)),
                       sse2::words8(sse2::gaps4(at(k)), _mm_setzero_si128()));
  } else if constexpr (W == kWidthAbsolute) {
    for (; k + 4 <= count; k += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(payload + 4 * (k - 1)), sse2::elements4(at(k)));
  } else {
    // Bit form: g = k - 1 steps by 4, so each group fills the low half of a
    // byte (which also clears it) or the high half of the byte just begun.
    for (; k + 16 <= count; k += 16) {
      const uint32_t bits = sse2::bits4(sse2::gaps4(at(k))) | sse2::bits4(sse2::gaps4(at(k + 4))) << 4 |
                            sse2::bits4(sse2::gaps4(at(k + 8))) << 8 | sse2::bits4(sse2::gaps4(at(k + 12))) << 12;
      store_le16(payload + (k - 1) / 8, bits);
    }
    for (; k + 4 <= count; k += 4) {
      const uint32_t g = k - 1, nibble = sse2::bits4(sse2::gaps4(at(k)));
      payload[g / 8] = static_cast<uint8_t>(g % 8 == 0 ? nibble : payload[g / 8] | nibble << 4);
    }
  }
  return k;
}
#endif

// Four gaps at a time while at least four remain, then one at a time.
template <uint32_t W>
void write_form(const uint8_t* list, uint32_t count, uint8_t* payload) {
#if VORDA_IDD_SSE2
  const uint32_t k0 = count >= 5 ? write_groups<W>(list, count, payload) : 1;
#else
  const uint32_t k0 = 1;
#endif
  uint32_t prev = static_cast<uint32_t>(load_le64(list + kIndexBytes * (k0 - 1)));
  for (uint32_t k = k0; k < count; ++k) {
    const uint32_t cur = static_cast<uint32_t>(load_le64(list + kIndexBytes * k));
    put_entry<W>(payload, k, cur, cur - prev - 1);
    prev = cur;
  }
}

// The checks of idd_encode in their order; on success *first, *width and
// *length describe the stream to write.
int32_t encode_checks(const void* indices, int64_t indices_bytes, int32_t count, const void* stream,
                      int64_t stream_bytes, const void* slot, uint32_t* first, uint32_t* width, uint32_t* length) {
  if (count < 1 || static_cast<uint32_t>(count) > kMaxCount) return kStatusBadArgument;
  if (!span_ok(indices, indices_bytes)) return kStatusBadArgument;
  if (!span_ok(stream, stream_bytes)) return kStatusBadArgument;
  if (!slot_ok(slot)) return kStatusBadArgument;
  const uint32_t n = static_cast<uint32_t>(count);
  if (static_cast<uint64_t>(indices_bytes) < uint64_t{kIndexBytes} * n) return kStatusTooSmall;
  const uint64_t list_len = static_cast<uint64_t>(indices_bytes);
  const uint64_t stream_len = static_cast<uint64_t>(stream_bytes);
  if (overlaps(indices, list_len, stream, stream_len) || overlaps(slot, kSlotBytes, indices, list_len) ||
      overlaps(slot, kSlotBytes, stream, stream_len))
    return kStatusOverlap;
  if (inspect(static_cast<const uint8_t*>(indices), n, first, width) != kStatusOk) return kStatusBadIndex;
  *length = kHeaderBytes + payload_bytes(n, *width);
  if (stream_len < *length) return kStatusTooSmall;
  return kStatusOk;
}

}  // namespace

int32_t inspect(const uint8_t* list, uint32_t count, uint32_t* first, uint32_t* width) {
  uint64_t prev = load_le64(list);
  if (prev > kMaxIndex) return kStatusBadIndex;
  *first = static_cast<uint32_t>(prev);
  uint32_t k = 1;
  uint32_t m = 0;
#if VORDA_IDD_SSE2
  if (count >= 5) {
    // The groups OR their 64-bit d values together and are judged at the
    // end; the status is the same as stopping at the first fault. With
    // index[0] at most 2^32 - 1, zero high halves in every d mean that each
    // element rises by at most 2^32 over the one before; fewer than 2^14
    // such steps cannot wrap 64 bits, so the elements rise and the largest
    // is the last, which alone then needs the 32-bit test.
    __m128i acc = _mm_setzero_si128(), acc2 = _mm_setzero_si128();
    for (; k + 8 <= count; k += 8) {  // two groups per step, two chains
      const sse2::Wide d = sse2::wide_gaps_minus_one(list + kIndexBytes * k);
      const sse2::Wide e = sse2::wide_gaps_minus_one(list + kIndexBytes * (k + 4));
      acc = _mm_or_si128(acc, _mm_or_si128(d.d01, d.d23));
      acc2 = _mm_or_si128(acc2, _mm_or_si128(e.d01, e.d23));
    }
    for (; k + 4 <= count; k += 4) {
      const sse2::Wide d = sse2::wide_gaps_minus_one(list + kIndexBytes * k);
      acc = _mm_or_si128(acc, _mm_or_si128(d.d01, d.d23));
    }
    acc = _mm_or_si128(acc, acc2);
    acc = _mm_or_si128(acc, _mm_unpackhi_epi64(acc, acc));
    const uint64_t all = static_cast<uint64_t>(_mm_cvtsi128_si64(acc));
    prev = load_le64(list + kIndexBytes * (k - 1));
    if ((all >> 32) != 0 || prev > kMaxIndex) return kStatusBadIndex;
    m = static_cast<uint32_t>(all);
  }
#endif
  for (; k < count; ++k) {
    const uint64_t cur = load_le64(list + kIndexBytes * k);
    if (cur > kMaxIndex) return kStatusBadIndex;
    if (cur <= prev) return kStatusBadIndex;
    m |= static_cast<uint32_t>(cur - prev - 1);
    prev = cur;
  }
  *width = form_for(m);
  return kStatusOk;
}

void write_payload(const uint8_t* list, uint32_t count, uint32_t width, uint8_t* payload) {
  switch (width) {
    case kWidthBit:
      write_form<kWidthBit>(list, count, payload);
      break;
    case kWidthByte:
      write_form<kWidthByte>(list, count, payload);
      break;
    case kWidthWord:
      write_form<kWidthWord>(list, count, payload);
      break;
    case kWidthAbsolute:
      write_form<kWidthAbsolute>(list, count, payload);
      break;
    default:
      break;  // run form: no payload
  }
}

}  // namespace vorda::idd

using namespace vorda::idd;

extern "C" {

IDD_API int32_t idd_abi_version(void) { return kAbiVersion; }
IDD_API int32_t idd_max_count(void) { return static_cast<int32_t>(kMaxCount); }
IDD_API int32_t idd_header_bytes(void) { return static_cast<int32_t>(kHeaderBytes); }

IDD_API int32_t idd_encode(const void* indices, int64_t indices_bytes, int32_t count, uint8_t* stream,
                           int64_t stream_bytes, uint32_t* written_bytes) {
  uint32_t first = 0, width = 0, length = 0;
  const int32_t status =
      encode_checks(indices, indices_bytes, count, stream, stream_bytes, written_bytes, &first, &width, &length);
  if (status != kStatusOk) return status;
  const uint32_t n = static_cast<uint32_t>(count);
  store_le16(stream + kCountOffset, n);
  stream[kVersionOffset] = kStreamVersion;
  stream[kWidthOffset] = static_cast<uint8_t>(width);
  store_le32(stream + kFirstOffset, first);
  write_payload(static_cast<const uint8_t*>(indices), n, width, stream + kHeaderBytes);
  store_slot(written_bytes, length);
  return kStatusOk;
}

}  // extern "C"
