// The SSE2 export of the quantized encoder: two points per step, point i in
// lane 0 and point i + 1 in lane 1. Every lane runs the operations of
// scalar_point in the same order, so quotients, quantized values,
// reconstructions and errors are bit-identical to the scalar export. A pair
// is committed only when both points pass every test; otherwise nothing of it
// has been written and scalar_point encodes it, which also decides which
// point and axis are reported.
#include <emmintrin.h>

#include <bit>
#include <cstring>

#include "quantize.hpp"
#include "vorda/point_quantize.h"

namespace vorda::quantize {
namespace {

// Sixteen bytes from an unaligned address, without casting the pointer.
inline __m128d load_2d(const unsigned char* p) noexcept {
  __m128d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Lanes {
  __m128i n;    // quantized values in the two low 32-bit lanes
  __m128d err;  // |c - r| per lane
  __m128d bad;  // all ones in a lane that fails any test
};

struct Constants {
  __m128d step = _mm_set1_pd(quantize::step);
  __m128d round_up_at = _mm_set1_pd(quantize::round_up_at);
  __m128d lowest = _mm_set1_pd(lowest_quotient);
  __m128d upper;
  __m128d tolerance = _mm_set1_pd(quantize::tolerance);
  __m128d slack = _mm_set1_pd(box_slack);
  __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  explicit Constants(int32_t stride) noexcept
      : upper(_mm_set1_pd(static_cast<double>(largest_value(stride)) + 0.5)) {}
};

inline Lanes encode_axis(__m128d c, double lo_bound, double hi_bound, const Constants& k) noexcept {
  const __m128d lo = _mm_set1_pd(lo_bound);
  const __m128d hi = _mm_set1_pd(hi_bound);
  const __m128d q = _mm_div_pd(_mm_sub_pd(c, lo), k.step);
  // Truncation toward zero; a lane out of range gives garbage here, but it
  // is marked bad below and never committed.
  const __m128i t = _mm_cvttpd_epi32(q);
  const __m128d f = _mm_sub_pd(q, _mm_cvtepi32_pd(t));
  // The compare gives an all-ones 64-bit lane (-1 in each half) where the
  // fraction rounds up; gathering the low halves into 32-bit lanes 0 and 1
  // and subtracting adds exactly 1, as 1.0 converted to an integer would.
  const __m128i up = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpge_pd(f, k.round_up_at)),
                                       _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i n = _mm_sub_epi32(t, up);
  const __m128d offset = _mm_mul_pd(_mm_cvtepi32_pd(n), k.step);
  // cvtpd2ps rounds to nearest, ties to even, under the default MXCSR, as
  // the scalar conversion to float does.
  const __m128d r = _mm_add_pd(lo, _mm_cvtps_pd(_mm_cvtpd_ps(offset)));
  const __m128d d = _mm_sub_pd(c, r);
  const __m128d e = _mm_and_pd(d, k.magnitude);
  __m128d bad = _mm_or_pd(_mm_cmple_pd(q, k.lowest), _mm_cmpge_pd(q, k.upper));
  // "Not e <= tolerance" is e > tolerance or a NaN difference, which is how
  // a coordinate that is not a number shows (its quotient compares false).
  bad = _mm_or_pd(bad, _mm_cmpnle_pd(e, k.tolerance));
  bad = _mm_or_pd(bad, _mm_cmpgt_pd(r, _mm_add_pd(hi, k.slack)));
  return {n, e, bad};
}

// Whole-word helpers for the committed pair. SSE2 means x86, which is
// little-endian, so a memcpy of the word is its little-endian byte order.
static_assert(std::endian::native == std::endian::little);

inline uint64_t load_le64(const unsigned char* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_le64(unsigned char* p, uint64_t v) noexcept { std::memcpy(p, &v, sizeof v); }
inline void store_le32(unsigned char* p, uint32_t v) noexcept { std::memcpy(p, &v, sizeof v); }

// n as a little-endian word whose low bytes are its big-endian field.
inline uint64_t be16_word(uint32_t n) noexcept { return ((n >> 8) & 0xFF) | ((n & 0xFF) << 8); }
inline uint64_t be24_word(uint32_t n) noexcept {
  return ((n >> 16) & 0xFF) | (n & 0xFF00) | ((n & 0xFF) << 16);
}

// One record from its three fields and the five trailer bytes (in the low
// 40 bits of t), in two stores that stay inside the record: bytes 0..7 and
// 7..10 at stride 11, bytes 0..7 and 6..13 at stride 14.
inline void write_record(unsigned char* r, int32_t stride, uint32_t x, uint32_t y, uint32_t z,
                         uint64_t t) noexcept {
  if (stride == stride_16) {
    store_le64(r, be16_word(x) | be16_word(y) << 16 | be16_word(z) << 32 | (t & 0xFFFF) << 48);
    store_le32(r + 7, static_cast<uint32_t>(t >> 8));
  } else {
    store_le64(r, be24_word(x) | be24_word(y) << 24 | be24_word(z) << 48);
    store_le64(r + 6, be24_word(z) | t << 24);
  }
}

// Writes both records of a committed pair, byte for byte as scalar_point.
inline void write_pair(unsigned char* out, int32_t stride, const unsigned char* p0,
                       const Lanes& x, const Lanes& y, const Lanes& z) noexcept {
  alignas(16) uint32_t xy[4];  // x0, y0, x1, y1
  alignas(16) uint32_t zz[4];  // z0, z1, -, -
  _mm_store_si128(reinterpret_cast<__m128i*>(xy), _mm_unpacklo_epi32(x.n, y.n));
  _mm_store_si128(reinterpret_cast<__m128i*>(zz), z.n);
  // Trailers: bytes 24..28 of point 0 from the word at 24, and of point 1
  // from the word at 50 (its bytes 21..28), so no load leaves the pair.
  const uint64_t t0 = load_le64(p0 + raw_trailer_offset) & 0xFFFFFFFFFF;
  const uint64_t t1 = load_le64(p0 + 2 * raw_point_size - 8) >> 24;
  write_record(out, stride, xy[0], xy[1], zz[0], t0);
  write_record(out + stride, stride, xy[2], xy[3], zz[1], t1);
}

int32_t encode_sse2(const unsigned char* points, int32_t points_bytes, int32_t count,
                    int32_t stride, const double* box_min, const double* box_max,
                    unsigned char* out, int32_t out_bytes, double* max_error,
                    int32_t* failed_index, int32_t* failed_axis) noexcept {
  const int32_t status = shape(points, points_bytes, count, stride, box_min, box_max, out,
                               out_bytes, max_error, failed_index, failed_axis);
  if (status != status_ok) return status;

  const Constants k(stride);
  int32_t i = 0;
  for (; i + 1 < count; i += 2) {
    const unsigned char* p0 = points + raw_point_size * i;
    unsigned char* o0 = out + stride * i;
    // Both points span bytes [0, 58) of the pair; every load stays inside.
    const __m128d xy0 = load_2d(p0);                        // x0, y0
    const __m128d xy1 = load_2d(p0 + raw_point_size);       // x1, y1
    const __m128d z0 = load_2d(p0 + 16);                    // z0, trailer of point 0
    const __m128d yz1 = load_2d(p0 + raw_point_size + 8);   // y1, z1
    const __m128d cx = _mm_unpacklo_pd(xy0, xy1);
    const __m128d cy = _mm_unpackhi_pd(xy0, xy1);
    const __m128d cz = _mm_shuffle_pd(z0, yz1, 0b10);        // z0 from lane 0, z1 from lane 1

    // The bounds are read afresh for each pair, as scalar_point reads them.
    const Lanes x = encode_axis(cx, box_min[0], box_max[0], k);
    const Lanes y = encode_axis(cy, box_min[1], box_max[1], k);
    const Lanes z = encode_axis(cz, box_min[2], box_max[2], k);
    const __m128d bad = _mm_or_pd(_mm_or_pd(x.bad, y.bad), z.bad);

    if (_mm_movemask_pd(bad) == 0) {
      // All six errors are finite and not negative (never -0.0), so their
      // order does not matter; the running value goes first in max_sd so
      // that equal values pick the error, turning a starting -0.0 into +0.0
      // exactly as the ">=" of scalar_point does.
      __m128d m = _mm_max_pd(_mm_max_pd(x.err, y.err), z.err);
      m = _mm_max_sd(m, _mm_unpackhi_pd(m, m));
      _mm_store_sd(max_error, _mm_max_sd(_mm_load_sd(max_error), m));
      write_pair(o0, stride, p0, x, y, z);
      continue;
    }
    int32_t s = scalar_point(p0, o0, stride, box_min, box_max, max_error, failed_axis);
    if (s != status_ok) {
      *failed_index = i;
      return s;
    }
    s = scalar_point(p0 + raw_point_size, o0 + stride, stride, box_min, box_max, max_error,
                     failed_axis);
    if (s != status_ok) {
      *failed_index = i + 1;
      return s;
    }
  }
  if (i < count) {
    const int32_t s = scalar_point(points + raw_point_size * i, out + stride * i, stride, box_min,
                                   box_max, max_error, failed_axis);
    if (s != status_ok) {
      *failed_index = i;
      return s;
    }
  }
  return status_ok;
}

}  // namespace
}  // namespace vorda::quantize

extern "C" VOP_API int32_t voq_encode_sse2(const uint8_t* points, int32_t points_bytes,
                                           int32_t count, int32_t stride, const double* box_min,
                                           const double* box_max, uint8_t* out, int32_t out_bytes,
                                           double* max_error, int32_t* failed_index,
                                           int32_t* failed_axis) {
  return vorda::quantize::encode_sse2(points, points_bytes, count, stride, box_min, box_max, out,
                                      out_bytes, max_error, failed_index, failed_axis);
}
