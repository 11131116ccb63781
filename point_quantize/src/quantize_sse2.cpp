// The SSE2 export of the quantized encoder: two points per step, point i in
// lane 0 and point i + 1 in lane 1. A pair is committed only when the vector
// path can prove that scalar_point would encode both points exactly as it
// does; otherwise nothing of the pair has been written and scalar_point
// encodes it, which also decides which point and axis are reported.
//
// The proof. scalar_point divides by the step and rounds half up from the
// truncated quotient q; here the quotient q' is a product with the inverse
// step, rounded to the nearest integer n by one conversion. q and q' carry at
// most three roundings of 2^-53 relative between them (the division; the
// product and the inverse step), so while |q| < 2^25 they differ by less than
// 2^-27. Every decision scalar_point takes on q (the rounding of n and both
// range limits, -0.5 and L + 0.5) sits at a half-integer. A lane is committed
// only when 0 <= n <= L and |q' - n| <= 0.5 - guard, with guard = 2^-20 far
// above 2^-27: then q lies strictly inside (n - 0.5, n + 0.5) as well, so
// scalar_point takes the same range verdict and the same n. (That test pins
// n to the nearest integer whatever rounding mode the conversion used.) From
// n on, the reconstruction, the error and the box test are the very
// operations of scalar_point, so they are bit-identical. A lane near a
// half-integer, out of range, not a number, too inexact or above the box
// sends its pair to scalar_point; on scan data that is about one pair in
// 10^5 plus the failures themselves.
#include "quantize.hpp"

#if VORDA_QUANTIZE_SSE2
#include <emmintrin.h>

#include <bit>
#include <cstring>

namespace vorda::quantize {
namespace {

// Sixteen bytes from an unaligned address, without casting the pointer.
inline __m128d load_2d(const unsigned char* p) noexcept {
  __m128d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Constants {
  __m128d inverse_step = _mm_set1_pd(quantize::kInverseStep);
  __m128d step = _mm_set1_pd(quantize::kStep);
  __m128d fraction_limit = _mm_set1_pd(quantize::kFractionLimit);
  __m128d tolerance = _mm_set1_pd(quantize::kTolerance);
  __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
};

// One axis's bounds, read once per call (a call's buffers do not overlap,
// so no record written can change them), and the largest n it accepts.
struct Bounds {
  __m128d lo;
  int32_t top;
  Bounds(double lo_bound, double hi_bound, uint32_t largest) noexcept
      : lo(_mm_set1_pd(lo_bound)), top(static_cast<int32_t>(largest_inside(lo_bound, hi_bound + kBoxSlack, largest))) {}
};

struct Lanes {
  __m128i n;         // the rounded products in the two low 32-bit lanes
  __m128d err;       // |c - r|
  __m128d fraction;  // |q' - n|
};

inline Lanes encode_axis(__m128d c, const Bounds& b, const Constants& k) noexcept {
  const __m128d q = _mm_mul_pd(_mm_sub_pd(c, b.lo), k.inverse_step);
  // To nearest under the default MXCSR; a NaN or a product beyond 32 bits
  // gives INT32_MIN, which the range test refuses.
  const __m128i ni = _mm_cvtpd_epi32(q);
  const __m128d n = _mm_cvtepi32_pd(ni);
  const __m128d fraction = _mm_and_pd(_mm_sub_pd(q, n), k.magnitude);
  // cvtpd2ps rounds to nearest, ties to even, under the default MXCSR, as
  // the scalar conversion to float does.
  const __m128d r = _mm_add_pd(b.lo, _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(n, k.step))));
  const __m128d err = _mm_and_pd(_mm_sub_pd(c, r), k.magnitude);
  return {ni, err, fraction};
}

inline uint64_t low64(__m128i v) noexcept {
  uint64_t w;
  _mm_storeu_si64(&w, v);
  return w;
}
inline uint32_t low32(uint64_t v) noexcept { return static_cast<uint32_t>(v); }
inline uint32_t high32(uint64_t v) noexcept { return static_cast<uint32_t>(v >> 32); }

// One record from its three fields and the five trailer bytes (shifted up by
// three bytes in t24), in two 8-byte stores that stay inside the record:
// bytes 0..7 and 3..10 at stride 11, bytes 0..7 and 6..13 at stride 14. The
// values go through the integer unit, which the vector part leaves idle.
template <int32_t Stride>
inline void write_record(unsigned char* r, uint64_t x, uint64_t y, uint64_t z, uint64_t t24) noexcept {
  if constexpr (Stride == kStride16) {
    const uint64_t head = byte_swap(x << 48 | y << 32 | z << 16) | t24 << 24;
    store_le64(r, head);
    store_le64(r + 3, head >> 24 | t24);
  } else {
    const uint64_t head = byte_swap(x << 40 | y << 16 | z >> 8);
    store_le64(r, head);
    store_le64(r + 6, uint64_t{byte_swap(static_cast<uint32_t>(z)) >> 8} | t24);
  }
}

// Both records of a committed pair; xy holds x0, x1, y0, y1 and z z0, z1 in
// 32-bit lanes.
template <int32_t Stride>
inline void write_pair(unsigned char* out, const unsigned char* p0, __m128i xy, __m128i z) noexcept {
  const uint64_t xs = low64(xy);
  const uint64_t ys = low64(_mm_unpackhi_epi64(xy, xy));
  const uint64_t zs = low64(z);
  // Trailer of point 0 from the word at byte 24 (its top three bytes fall
  // off), of point 1 from the word at 50 (its bytes 21..28), so no load
  // leaves the pair.
  const uint64_t t0 = load_le64(p0 + kRawTrailerOffset) << 24;
  const uint64_t t1 = load_le64(p0 + 2 * kRawPointSize - 8) & ~uint64_t{0xFFFFFF};
  write_record<Stride>(out, low32(xs), low32(ys), low32(zs), t0);
  write_record<Stride>(out + Stride, high32(xs), high32(ys), high32(zs), t1);
}

// max_error as the vector path keeps it: both lanes start from the stored
// value and each committed pair raises each lane by its point's errors. The
// errors are finite and not negative (never -0.0), so the order of the
// maxima does not matter, and max_pd, which picks its second operand on
// equality, turns a starting -0.0 into +0.0 exactly as the ">=" of
// scalar_point does. Both lanes are always raised together, so they are
// either both the stored value or both above -0.0.
inline double lane_max(__m128d best) noexcept { return _mm_cvtsd_f64(_mm_max_sd(best, _mm_unpackhi_pd(best, best))); }

// The pairs of a call of at least two points, up to the last even position.
template <int32_t Stride>
int32_t encode_pairs(const unsigned char* points, int32_t count, const double* box_min, const double* box_max,
                     unsigned char* out, double* max_error, int32_t* failed_index, int32_t* failed_axis) noexcept {
  const Constants k;
  const Bounds bx(box_min[0], box_max[0], largest_value(Stride));
  const Bounds by(box_min[1], box_max[1], largest_value(Stride));
  const Bounds bz(box_min[2], box_max[2], largest_value(Stride));
  // 0 <= n <= top as one signed compare of n and top with their sign bits
  // flipped (an unsigned compare); a negative n reads as above every top.
  const __m128i sign = _mm_set1_epi32(INT32_MIN);
  const __m128i top_xy = _mm_xor_si128(_mm_set_epi32(by.top, by.top, bx.top, bx.top), sign);
  const __m128i top_z = _mm_xor_si128(_mm_set_epi32(0, 0, bz.top, bz.top), sign);
  __m128d best = _mm_set1_pd(*max_error);
  for (int32_t i = 0; i + 1 < count; i += 2) {
    const unsigned char* p0 = points + kRawPointSize * i;
    unsigned char* o0 = out + Stride * i;
    // Both points span bytes [0, 58) of the pair; every load stays inside.
    const __m128d xy0 = load_2d(p0);                      // x0, y0
    const __m128d xy1 = load_2d(p0 + kRawPointSize);      // x1, y1
    const __m128d z0 = load_2d(p0 + 16);                  // z0, trailer of point 0
    const __m128d yz1 = load_2d(p0 + kRawPointSize + 8);  // y1, z1
    const Lanes x = encode_axis(_mm_unpacklo_pd(xy0, xy1), bx, k);
    const Lanes y = encode_axis(_mm_unpackhi_pd(xy0, xy1), by, k);
    const Lanes z = encode_axis(_mm_shuffle_pd(z0, yz1, 0b10), bz, k);

    // Any lane failing any test sends the whole pair to scalar_point, so the
    // tests need not keep lanes apart. A NaN error or fraction comes only
    // with an n of INT32_MIN, so the maxima need not carry NaN.
    const __m128i nxy = _mm_unpacklo_epi64(x.n, y.n);
    __m128i bad = _mm_or_si128(_mm_cmpgt_epi32(_mm_xor_si128(nxy, sign), top_xy),
                               _mm_cmpgt_epi32(_mm_xor_si128(z.n, sign), top_z));
    const __m128d err = _mm_max_pd(_mm_max_pd(x.err, y.err), z.err);
    const __m128d fraction = _mm_max_pd(_mm_max_pd(x.fraction, y.fraction), z.fraction);
    bad = _mm_or_si128(bad, _mm_castpd_si128(_mm_cmpnle_pd(fraction, k.fraction_limit)));
    bad = _mm_or_si128(bad, _mm_castpd_si128(_mm_cmpnle_pd(err, k.tolerance)));

    if (_mm_movemask_ps(_mm_castsi128_ps(bad)) == 0) [[likely]] {
      best = _mm_max_pd(best, err);
      write_pair<Stride>(o0, p0, nxy, z.n);
      continue;
    }
    *max_error = lane_max(best);
    int32_t s = scalar_point(p0, o0, Stride, box_min, box_max, max_error, failed_axis);
    if (s != kStatusOk) {
      *failed_index = i;
      return s;
    }
    s = scalar_point(p0 + kRawPointSize, o0 + Stride, Stride, box_min, box_max, max_error, failed_axis);
    if (s != kStatusOk) {
      *failed_index = i + 1;
      return s;
    }
    best = _mm_set1_pd(*max_error);
  }
  *max_error = lane_max(best);
  return kStatusOk;
}

template <int32_t Stride>
int32_t encode_points(const unsigned char* points, int32_t count, const double* box_min, const double* box_max,
                      unsigned char* out, double* max_error, int32_t* failed_index, int32_t* failed_axis) noexcept {
  if (count >= 2) {
    const int32_t s = encode_pairs<Stride>(points, count, box_min, box_max, out, max_error, failed_index, failed_axis);
    if (s != kStatusOk) return s;
  }
  // A last odd point, or the only one, goes through the per-point routine.
  if (count % 2 == 1) {
    const int32_t last = count - 1;
    const int32_t s = scalar_point(points + kRawPointSize * last, out + Stride * last, Stride, box_min, box_max,
                                   max_error, failed_axis);
    if (s != kStatusOk) {
      *failed_index = last;
      return s;
    }
  }
  return kStatusOk;
}

}  // namespace

int32_t sse2_points(int32_t stride, const unsigned char* points, int32_t count, const double* box_min,
                    const double* box_max, unsigned char* out, double* max_error, int32_t* failed_index,
                    int32_t* failed_axis) noexcept {
  if (stride == kStride16)
    return encode_points<kStride16>(points, count, box_min, box_max, out, max_error, failed_index, failed_axis);
  return encode_points<kStride24>(points, count, box_min, box_max, out, max_error, failed_index, failed_axis);
}

}  // namespace vorda::quantize

#endif  // VORDA_QUANTIZE_SSE2
