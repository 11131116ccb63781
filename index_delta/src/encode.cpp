// idd_encode, its list analysis and payload writing, and the constant
// exports.
#include "codec.hpp"
#include "format.hpp"
#include "gaps_sse2.hpp"

namespace vorda::idd {

namespace {

// The narrowest form whose entries hold every d(k): since the OR of
// non-negative numbers stays within 0xFF (0xFFFF) exactly when each of them
// does, the OR of all d(k) decides it.
uint32_t form_for(uint32_t m) {
  if (m == 0) return width_run;
  if (m == 1) return width_bit;
  if (m <= 0xFF) return width_byte;
  if (m <= 0xFFFF) return width_word;
  return width_absolute;
}

// One-gap rules, used for the groups' tails and for lists of under five.
template <uint32_t W>
inline void put_entry(uint8_t* payload, uint32_t k, uint32_t cur, uint32_t d) {
  const uint32_t g = k - 1;
  switch (W) {
    case width_byte: payload[g] = static_cast<uint8_t>(d); break;
    case width_word: store_le16(payload + 2 * g, d); break;
    case width_absolute: store_le32(payload + 4 * g, cur); break;
    case width_bit:
      if (g % 8 == 0) payload[g / 8] = 0;  // earlier contents never matter
      payload[g / 8] = static_cast<uint8_t>(payload[g / 8] | d << (g % 8));
      break;
    default: break;
  }
}

// Four gaps at a time while at least four remain, then one at a time.
template <uint32_t W>
void write_form(const uint8_t* list, uint32_t count, uint8_t* payload) {
  uint32_t k = 1;
  uint32_t prev = static_cast<uint32_t>(load_le64(list));
  if (count >= 5) {
    __m128i last = sse2::lane3(prev);
    for (; k + 4 <= count; k += 4) {
      const __m128i cur = sse2::load_group(list + index_bytes * k).low;
      const __m128i d = sse2::gaps_minus_one(cur, sse2::previous(cur, last));
      const uint32_t g = k - 1;
      if constexpr (W == width_byte) {
        sse2::store_bytes4(payload + g, d);
      } else if constexpr (W == width_word) {
        sse2::store_words4(payload + 2 * g, d);
      } else if constexpr (W == width_absolute) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(payload + 4 * g), cur);
      } else {
        // Bit form: g is a multiple of 4, so a group fills the low half of a
        // byte (and so clears it) or the high half of the byte just started.
        if (g % 8 == 0)
          payload[g / 8] = static_cast<uint8_t>(sse2::bits4(d));
        else
          payload[g / 8] = static_cast<uint8_t>(payload[g / 8] | sse2::bits4(d) << 4);
      }
      last = cur;
    }
    prev = sse2::lane3_of(last);
  }
  for (; k < count; ++k) {
    const uint32_t cur = static_cast<uint32_t>(load_le64(list + index_bytes * k));
    put_entry<W>(payload, k, cur, cur - prev - 1);
    prev = cur;
  }
}

// The checks of idd_encode in their order; on success *first, *width and
// *length describe the stream to write.
int32_t encode_checks(const void* indices, int64_t indices_bytes, int32_t count, const void* stream,
                      int64_t stream_bytes, const void* slot, uint32_t* first, uint32_t* width,
                      uint32_t* length) {
  if (count < 1 || static_cast<uint32_t>(count) > max_count) return status_bad_argument;
  if (!span_ok(indices, indices_bytes)) return status_bad_argument;
  if (!span_ok(stream, stream_bytes)) return status_bad_argument;
  if (!slot_ok(slot)) return status_bad_argument;
  const uint32_t n = static_cast<uint32_t>(count);
  if (static_cast<uint64_t>(indices_bytes) < uint64_t{index_bytes} * n) return status_too_small;
  const uint64_t list_len = static_cast<uint64_t>(indices_bytes);
  const uint64_t stream_len = static_cast<uint64_t>(stream_bytes);
  if (overlaps(indices, list_len, stream, stream_len) ||
      overlaps(slot, slot_bytes, indices, list_len) ||
      overlaps(slot, slot_bytes, stream, stream_len))
    return status_overlap;
  if (inspect(static_cast<const uint8_t*>(indices), n, first, width) != status_ok)
    return status_bad_index;
  *length = header_bytes + payload_bytes(n, *width);
  if (stream_len < *length) return status_too_small;
  return status_ok;
}

}  // namespace

int32_t inspect(const uint8_t* list, uint32_t count, uint32_t* first, uint32_t* width) {
  uint64_t prev = load_le64(list);
  if (prev > max_index) return status_bad_index;
  *first = static_cast<uint32_t>(prev);
  uint32_t k = 1;
  uint32_t m = 0;
  if (count >= 5) {
    __m128i last = sse2::lane3(static_cast<uint32_t>(prev));
    __m128i acc = _mm_setzero_si128();
    for (; k + 4 <= count; k += 4) {
      const sse2::Group cur = sse2::load_group(list + index_bytes * k);
      const __m128i before = sse2::previous(cur.low, last);
      // A lane fails on a set high half or on not rising.
      const __m128i bad = _mm_or_si128(
          cur.high, _mm_andnot_si128(sse2::rises(cur.low, before), _mm_set1_epi32(-1)));
      if (!sse2::all_zero(bad)) return status_bad_index;
      acc = _mm_or_si128(acc, sse2::gaps_minus_one(cur.low, before));
      last = cur.low;
    }
    m = sse2::or_lanes(acc);
    prev = load_le64(list + index_bytes * (k - 1));
  }
  for (; k < count; ++k) {
    const uint64_t cur = load_le64(list + index_bytes * k);
    if (cur > max_index) return status_bad_index;
    if (cur <= prev) return status_bad_index;
    m |= static_cast<uint32_t>(cur - prev - 1);
    prev = cur;
  }
  *width = form_for(m);
  return status_ok;
}

void write_payload(const uint8_t* list, uint32_t count, uint32_t width, uint8_t* payload) {
  switch (width) {
    case width_bit: write_form<width_bit>(list, count, payload); break;
    case width_byte: write_form<width_byte>(list, count, payload); break;
    case width_word: write_form<width_word>(list, count, payload); break;
    case width_absolute: write_form<width_absolute>(list, count, payload); break;
    default: break;  // run form: no payload
  }
}

}  // namespace vorda::idd

using namespace vorda::idd;

extern "C" {

IDD_API int32_t idd_abi_version(void) { return abi_version; }
IDD_API int32_t idd_max_count(void) { return static_cast<int32_t>(max_count); }
IDD_API int32_t idd_header_bytes(void) { return static_cast<int32_t>(header_bytes); }

IDD_API int32_t idd_encode(const void* indices, int64_t indices_bytes, int32_t count, uint8_t* stream,
                           int64_t stream_bytes, uint32_t* written_bytes) {
  uint32_t first = 0, width = 0, length = 0;
  const int32_t status = encode_checks(indices, indices_bytes, count, stream, stream_bytes,
                                       written_bytes, &first, &width, &length);
  if (status != status_ok) return status;
  const uint32_t n = static_cast<uint32_t>(count);
  store_le16(stream + count_offset, n);
  stream[version_offset] = stream_version;
  stream[width_offset] = static_cast<uint8_t>(width);
  store_le32(stream + first_offset, first);
  write_payload(static_cast<const uint8_t*>(indices), n, width, stream + header_bytes);
  store_slot(written_bytes, length);
  return status_ok;
}

}  // extern "C"
