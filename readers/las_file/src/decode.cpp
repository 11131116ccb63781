/*
 * Turns raw LAS point records into 40-byte output records, and finds the largest colour and
 * intensity values that decide how those are scaled. decode and scan_values each pick a template
 * instance once per call from colour_offset, so the per-point loops hold no format tests. The scan
 * comes first where depths are unknown: its maxima settle the shifts in PointLayout that decode
 * then applies. Neither function checks bounds; the caller guarantees n whole records.
 */
#include "decode.hpp"

#include <cstring>

namespace vlf {
namespace {

// Loads and stores of the file's little-endian fields; on a little-endian
// machine each is one move.
inline uint16_t get16(const uint8_t* p) {
  uint16_t v;
  // Copied rather than cast: record lengths may be odd (57 bytes, say), which leaves fields
  // unaligned.
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap16(v);
#endif
  return v;
}
inline int32_t get32s(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return static_cast<int32_t>(v);
}
inline void put_double(uint8_t* p, double d) {
  uint64_t v;
  std::memcpy(&v, &d, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, sizeof v);
}
inline uint8_t to_byte(uint32_t v, unsigned shift) {
  // With shift 8 a 16-bit value keeps its high byte: 65535 becomes 255, 4660 becomes 18. With
  // shift 0 a value of 300 is held at 255 instead of wrapping to 44.
  v >>= shift;
  return static_cast<uint8_t>(v < 255 ? v : 255);
}

// Formats 0 to 5 keep the withheld flag in bit 7 of the classification
// byte (15), formats 6 to 10 in bit 2 of the classification flags (15).
constexpr uint8_t kWithheldLegacy = 0x80;
constexpr uint8_t kWithheldWide = 0x04;

// The mask must match the format family: in formats 0 to 5 bit 2 of byte 15 belongs to the class
// number, so the wide mask would mark every class 6 point as withheld.
template <unsigned kColour, uint8_t kWithheld>
void decode_as(const PointLayout& l, const uint8_t* in, size_t n, uint8_t* out) {
  const size_t step = l.record_length;
  const double sx = l.scale[0], sy = l.scale[1], sz = l.scale[2];
  const double ox = l.offset[0], oy = l.offset[1], oz = l.offset[2];
  const unsigned cs = l.colour_shift, is = l.intensity_shift;
  for (size_t i = 0; i < n; ++i, in += step, out += kRecordBytes) {
    // Every load before the first store: the output may cover this record.
    const int32_t ix = get32s(in), iy = get32s(in + 4), iz = get32s(in + 8);
    const uint16_t intensity = get16(in + 12);
    const uint8_t flags = in[15];
    uint16_t r = 0, g = 0, b = 0;
    if constexpr (kColour != 0) {
      r = get16(in + kColour);
      g = get16(in + kColour + 2);
      b = get16(in + kColour + 4);
    }
    put_double(out, static_cast<double>(ix) * sx + ox);
    put_double(out + 8, static_cast<double>(iy) * sy + oy);
    put_double(out + 16, static_cast<double>(iz) * sz + oz);
    put_double(out + 24, static_cast<double>(to_byte(intensity, is)));
    out[32] = to_byte(r, cs);
    out[33] = to_byte(g, cs);
    out[34] = to_byte(b, cs);
    // 1 tells that the format has no colour, which sets it apart from a black point.
    out[35] = kColour == 0 ? 1 : 0;
    out[36] = 0;
    out[37] = (flags & kWithheld) ? 1 : 0;
    out[38] = 0;
    // The constant bytes are stored too, since the output may still hold file bytes from an
    // overlapping input.
    out[39] = 0;
  }
}

template <unsigned kColour>
void scan_as(const PointLayout& l, const uint8_t* in, size_t n, uint32_t* colour, uint32_t* intensity) {
  const size_t step = l.record_length;
  // Starts from the caller's maxima, so successive pieces of a file accumulate; the caller must
  // set both to 0 before the first.
  uint32_t c = *colour, v = *intensity;
  for (size_t i = 0; i < n; ++i, in += step) {
    const uint32_t iv = get16(in + 12);
    v = iv > v ? iv : v;
    if constexpr (kColour != 0) {
      const uint32_t r = get16(in + kColour), g = get16(in + kColour + 2), b = get16(in + kColour + 4);
      const uint32_t m = r > g ? (r > b ? r : b) : (g > b ? g : b);
      c = m > c ? m : c;
    }
  }
  *colour = c;
  *intensity = v;
}

}  // namespace

// 0 can stand for "no colour" because byte 0 of a record holds the x coordinate. Unknown formats
// also give 0.
unsigned colour_offset(uint32_t format) {
  switch (format) {
    case 2:
      return 20;
    case 3:
    case 5:
      return 28;
    case 7:
    case 8:
    case 10:
      return 30;
    default:
      return 0;
  }
}

void decode(const PointLayout& l, const uint8_t* in, size_t n, uint8_t* out) {
  switch (colour_offset(l.format)) {
    case 20:
      return decode_as<20, kWithheldLegacy>(l, in, n, out);
    case 28:
      return decode_as<28, kWithheldLegacy>(l, in, n, out);
    case 30:
      return decode_as<30, kWithheldWide>(l, in, n, out);
    default:
      // Formats without colour fall in both families: 0, 1 and 4 use the legacy flag, 6 and 9 the
      // wide one.
      return l.format >= 6 ? decode_as<0, kWithheldWide>(l, in, n, out) : decode_as<0, kWithheldLegacy>(l, in, n, out);
  }
}

void scan_values(const PointLayout& l, const uint8_t* in, size_t n, uint32_t* colour, uint32_t* intensity) {
  switch (colour_offset(l.format)) {
    case 20:
      return scan_as<20>(l, in, n, colour, intensity);
    case 28:
      return scan_as<28>(l, in, n, colour, intensity);
    case 30:
      return scan_as<30>(l, in, n, colour, intensity);
    default:
      return scan_as<0>(l, in, n, colour, intensity);
  }
}

}  // namespace vlf
