// The SSE2 export of the quantized encoder: two points per step, point i in
// lane 0 and point i + 1 in lane 1. A pair is committed only when the vector
// path can prove that scalar_point would encode both points exactly as it
// does; otherwise nothing of the pair has been written and scalar_point
// encodes it, which also decides which point and axis are reported.
//
// The proof. scalar_point divides by the step and rounds half up from the
// truncated quotient; here the quotient is a product with the inverse step,
// rounded to nearest by adding and subtracting 1.5 * 2^52. Both quotients
// carry at most three roundings of 2^-53 relative (the division; the
// product and the inverse step), so for |q| < 2^25 they differ by less than
// 2^-27. Every decision on the quotient (the rounding of n and both range
// limits, -0.5 and L + 0.5) sits at a half-integer, so a lane whose product
// lies more than `guard` (2^-20, far above 2^-27) from every half-integer
// gets the same n and the same range verdict from either quotient. From n on,
// the reconstruction, the error and the box test are the very operations of
// scalar_point, so they are bit-identical. A lane near a half-integer, out of
// range, not a number, too inexact or above the box sends its pair to
// scalar_point; on scan data that is about one pair in 10^5 plus the
// failures themselves.
#include "quantize.hpp"
#include "vorda/point_quantize.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define VORDA_QUANTIZE_SSE2 1
#include <emmintrin.h>
#if defined(_MSC_VER)
#include <stdlib.h>
#endif
#endif

#include <bit>
#include <cstring>

namespace vorda::quantize {
namespace {

#if defined(VORDA_QUANTIZE_SSE2)

inline constexpr double inverse_step = 1.0 / step;
// Added to a double below 2^51 in magnitude, it leaves that double rounded to
// an integer in the low mantissa bits (the low 32 bits of the sum are the
// integer modulo 2^32); subtracted again, it gives the integer as a double.
inline constexpr double round_magic = 0x1.8p52;
// Half-width of the band around each half-integer where the product is not
// trusted to round like the quotient (see the proof above).
inline constexpr double guard = 0x1p-20;
inline constexpr double fraction_limit = 0.5 - guard;

// SSE2 means x86, which is little-endian, so a memcpy of a word is its
// little-endian byte order.
static_assert(std::endian::native == std::endian::little);

inline uint64_t load_le64(const unsigned char* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_le64(unsigned char* p, uint64_t v) noexcept { std::memcpy(p, &v, sizeof v); }

inline uint64_t byte_reversed64(uint64_t v) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
  return _byteswap_uint64(v);
#else
  return __builtin_bswap64(v);
#endif
}

// Sixteen bytes from an unaligned address, without casting the pointer.
inline __m128d load_2d(const unsigned char* p) noexcept {
  __m128d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Constants {
  __m128d inverse_step = _mm_set1_pd(quantize::inverse_step);
  __m128d magic = _mm_set1_pd(round_magic);
  __m128d step = _mm_set1_pd(quantize::step);
  __m128d zero = _mm_setzero_pd();
  __m128d fraction_limit = _mm_set1_pd(quantize::fraction_limit);
  __m128d tolerance = _mm_set1_pd(quantize::tolerance);
  __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
};

// The largest n in [0, largest] whose reconstruction lo + widen(narrow(n *
// step)) lies at or below reach (hi + box_slack), formed with the operations
// of scalar_point. Each of them is monotonic, so the reconstruction never
// falls as n grows and "r > reach" is the same verdict as "n > this value":
// the box test and the upper range test become one compare on n. n = 0 gives
// r = lo <= hi <= reach, so the answer is at least 0.
uint32_t largest_inside(double lo, double reach, uint32_t largest) noexcept {
  const auto above = [lo, reach](uint32_t n) {
    return lo + static_cast<double>(static_cast<float>(static_cast<double>(n) * step)) > reach;
  };
  if (!above(largest)) return largest;
  uint32_t inside = 0, outside = largest;  // above(inside) is false, above(outside) true
  // Start from a bracket around the quotient where it holds, as it does at
  // ordinary magnitudes; the search below is right from any bracket.
  constexpr uint32_t margin = 8;
  const double guess = (reach - lo) / step;
  if (guess > margin && guess < static_cast<double>(largest - margin)) {
    const auto g = static_cast<uint32_t>(guess);
    if (!above(g - margin)) inside = g - margin;
    if (above(g + margin)) outside = g + margin;
  }
  while (outside - inside > 1) {
    const uint32_t mid = inside + (outside - inside) / 2;
    if (above(mid))
      outside = mid;
    else
      inside = mid;
  }
  return inside;
}

// One axis's bounds, read once per call (a call's buffers do not overlap,
// so no record written can change them), and the largest n it accepts.
struct Bounds {
  __m128d lo;
  __m128d top;
  Bounds(double lo_bound, double hi_bound, uint32_t largest) noexcept
      : lo(_mm_set1_pd(lo_bound)),
        top(_mm_set1_pd(largest_inside(lo_bound, hi_bound + box_slack, largest))) {}
};

struct Lanes {
  __m128i n;         // the quantized value in the low 32 bits of each 64-bit lane
  __m128d err;       // |c - r|
  __m128d fraction;  // distance of the product from its rounded value
  __m128d bad;       // all ones where n is out of range or above the box, or c is NaN
};

inline Lanes encode_axis(__m128d c, const Bounds& b, const Constants& k) noexcept {
  const __m128d q = _mm_mul_pd(_mm_sub_pd(c, b.lo), k.inverse_step);
  const __m128d sum = _mm_add_pd(q, k.magic);
  const __m128d n = _mm_sub_pd(sum, k.magic);
  const __m128d fraction = _mm_and_pd(_mm_sub_pd(q, n), k.magnitude);
  // "Not n >= 0" also takes a NaN coordinate, whose products compare false.
  const __m128d bad = _mm_or_pd(_mm_cmpnge_pd(n, k.zero), _mm_cmpgt_pd(n, b.top));
  // cvtpd2ps rounds to nearest, ties to even, under the default MXCSR, as
  // the scalar conversion to float does.
  const __m128d r = _mm_add_pd(b.lo, _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(n, k.step))));
  const __m128d err = _mm_and_pd(_mm_sub_pd(c, r), k.magnitude);
  return {_mm_castpd_si128(sum), err, fraction, bad};
}

// One committed pair's records. The quantized values are taken to 32-bit
// words through the stack and the records built with byte reversals, two
// 8-byte stores each that stay inside the record: bytes 0..7 and 3..10 at
// stride 11, bytes 0..7 and 6..13 at stride 14. `t24` holds the five
// trailer bytes (red .. extra) shifted up by three bytes.
template <int32_t Stride>
inline void write_record(unsigned char* r, uint64_t x, uint64_t y, uint64_t z,
                         uint64_t t24) noexcept {
  if constexpr (Stride == stride_16) {
    const uint64_t head = byte_reversed64(x << 48 | y << 32 | z << 16) | t24 << 24;
    store_le64(r, head);
    store_le64(r + 3, head >> 24 | t24);
  } else {
    const uint64_t head = byte_reversed64(x << 40 | y << 16 | z >> 8);
    store_le64(r, head);
    store_le64(r + 6, head >> 48 | (z & 0xFF) << 16 | t24);
  }
}

template <int32_t Stride>
inline void write_pair(unsigned char* out, const unsigned char* p0, const Lanes& x,
                       const Lanes& y, const Lanes& z) noexcept {
  alignas(16) uint32_t xy[4];  // x0, x1, y0, y1
  alignas(16) uint32_t zz[4];  // z0, -, z1, -
  _mm_store_si128(reinterpret_cast<__m128i*>(xy),
                  _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(x.n), _mm_castsi128_ps(y.n),
                                                  _MM_SHUFFLE(2, 0, 2, 0))));
  _mm_store_si128(reinterpret_cast<__m128i*>(zz), z.n);
  // Trailer of point 0 from the word at byte 24 (its top three bytes fall
  // off), of point 1 from the word at 50 (its bytes 21..28), so no load
  // leaves the pair.
  const uint64_t t0 = load_le64(p0 + raw_trailer_offset) << 24;
  const uint64_t t1 = load_le64(p0 + 2 * raw_point_size - 8) & ~uint64_t{0xFFFFFF};
  write_record<Stride>(out, xy[0], xy[2], zz[0], t0);
  write_record<Stride>(out + Stride, xy[1], xy[3], zz[2], t1);
}

// max_error as the vector path keeps it: both lanes start from the stored
// value and each committed pair raises each lane by its point's errors. The
// errors are finite and not negative (never -0.0), so the order of the
// maxima does not matter, and max_pd, which picks its second operand on
// equality, turns a starting -0.0 into +0.0 exactly as the ">=" of
// scalar_point does. Both lanes are always raised together, so they are
// either both the stored value or both above -0.0.
inline double lane_max(__m128d best) noexcept {
  return _mm_cvtsd_f64(_mm_max_sd(best, _mm_unpackhi_pd(best, best)));
}

// The pairs of a call of at least two points, up to the last even position.
template <int32_t Stride>
int32_t encode_pairs(const unsigned char* points, int32_t count, const double* box_min,
                     const double* box_max, unsigned char* out, double* max_error,
                     int32_t* failed_index, int32_t* failed_axis) noexcept {
  const Constants k;
  const Bounds bx(box_min[0], box_max[0], largest_value(Stride));
  const Bounds by(box_min[1], box_max[1], largest_value(Stride));
  const Bounds bz(box_min[2], box_max[2], largest_value(Stride));
  __m128d best = _mm_set1_pd(*max_error);
  for (int32_t i = 0; i + 1 < count; i += 2) {
    const unsigned char* p0 = points + raw_point_size * i;
    unsigned char* o0 = out + Stride * i;
    // Both points span bytes [0, 58) of the pair; every load stays inside.
    const __m128d xy0 = load_2d(p0);                       // x0, y0
    const __m128d xy1 = load_2d(p0 + raw_point_size);      // x1, y1
    const __m128d z0 = load_2d(p0 + 16);                   // z0, trailer of point 0
    const __m128d yz1 = load_2d(p0 + raw_point_size + 8);  // y1, z1
    const Lanes x = encode_axis(_mm_unpacklo_pd(xy0, xy1), bx, k);
    const Lanes y = encode_axis(_mm_unpackhi_pd(xy0, xy1), by, k);
    const Lanes z = encode_axis(_mm_shuffle_pd(z0, yz1, 0b10), bz, k);

    // A NaN in a lane's errors or fractions comes only with its own bad
    // mask set, so the maxima need not carry it.
    const __m128d err = _mm_max_pd(_mm_max_pd(x.err, y.err), z.err);
    const __m128d fraction = _mm_max_pd(_mm_max_pd(x.fraction, y.fraction), z.fraction);
    __m128d bad = _mm_or_pd(_mm_or_pd(x.bad, y.bad), z.bad);
    bad = _mm_or_pd(bad, _mm_cmpgt_pd(fraction, k.fraction_limit));
    bad = _mm_or_pd(bad, _mm_cmpgt_pd(err, k.tolerance));

    if (_mm_movemask_pd(bad) == 0) [[likely]] {
      best = _mm_max_pd(best, err);
      write_pair<Stride>(o0, p0, x, y, z);
      continue;
    }
    *max_error = lane_max(best);
    int32_t s = scalar_point(p0, o0, Stride, box_min, box_max, max_error, failed_axis);
    if (s != status_ok) {
      *failed_index = i;
      return s;
    }
    s = scalar_point(p0 + raw_point_size, o0 + Stride, Stride, box_min, box_max, max_error,
                     failed_axis);
    if (s != status_ok) {
      *failed_index = i + 1;
      return s;
    }
    best = _mm_set1_pd(*max_error);
  }
  *max_error = lane_max(best);
  return status_ok;
}

template <int32_t Stride>
int32_t encode_points(const unsigned char* points, int32_t count, const double* box_min,
                      const double* box_max, unsigned char* out, double* max_error,
                      int32_t* failed_index, int32_t* failed_axis) noexcept {
  if (count >= 2) {
    const int32_t s = encode_pairs<Stride>(points, count, box_min, box_max, out, max_error,
                                           failed_index, failed_axis);
    if (s != status_ok) return s;
  }
  // A last odd point, or the only one, goes through the per-point routine.
  if (count % 2 == 1) {
    const int32_t last = count - 1;
    const int32_t s = scalar_point(points + raw_point_size * last, out + Stride * last, Stride,
                                   box_min, box_max, max_error, failed_axis);
    if (s != status_ok) {
      *failed_index = last;
      return s;
    }
  }
  return status_ok;
}

#endif  // VORDA_QUANTIZE_SSE2

int32_t encode_sse2(const unsigned char* points, int32_t points_bytes, int32_t count,
                    int32_t stride, const double* box_min, const double* box_max,
                    unsigned char* out, int32_t out_bytes, double* max_error,
                    int32_t* failed_index, int32_t* failed_axis) noexcept {
#if defined(VORDA_QUANTIZE_SSE2)
  const int32_t status = shape(points, points_bytes, count, stride, box_min, box_max, out,
                               out_bytes, max_error, failed_index, failed_axis);
  if (status != status_ok) return status;
  if (stride == stride_16)
    return encode_points<stride_16>(points, count, box_min, box_max, out, max_error, failed_index,
                                    failed_axis);
  return encode_points<stride_24>(points, count, box_min, box_max, out, max_error, failed_index,
                                  failed_axis);
#else
  // No SSE2 here: the scalar path gives the very results this export promises.
  return encode_scalar(points, points_bytes, count, stride, box_min, box_max, out, out_bytes,
                       max_error, failed_index, failed_axis);
#endif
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
