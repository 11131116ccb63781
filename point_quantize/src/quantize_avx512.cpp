// The AVX-512 kernel of the quantized encoder: eight points per step, the
// SSE2 kernel's arithmetic and proof lane for lane (quantize_sse2.cpp). A
// group of eight is committed only when every lane passes every test;
// otherwise nothing of it has been written and scalar_point encodes its
// points one after the other, which also decides which point and axis are
// reported. The last one to eight points go to the SSE2 kernel: a group's
// loads reach three bytes into the point after it.
#include "quantize.hpp"

#if VORDA_POINT_QUANTIZE_X86
// GCC 12's AVX-512 intrinsics fill the lanes they leave alone from a
// variable initialised with itself, which -Wmaybe-uninitialized reports at
// every use (-Wuninitialized where it can tell); nothing here reads such a
// lane.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstring>

namespace vorda::quantize {
namespace {

constexpr int32_t kGroup = 8;

// Byte tables of the two-source byte permutes that build the records.
struct ByteTable {
  alignas(64) unsigned char at[64] = {};
};

// The table that gathers what the records need besides x and y into one
// register: the five trailer bytes of lane j at 5j (from the words at bytes
// 24..31 of each point, lane j at 8j), then the `width` low bytes of lane j's
// z at 40 + width * j (from the z values, lane j at 64 + 4j).
constexpr ByteTable tail_table(int32_t width) {
  ByteTable t;
  for (int32_t j = 0; j < kGroup; ++j) {
    for (int32_t b = 0; b < kTrailerSize; ++b) t.at[kTrailerSize * j + b] = static_cast<unsigned char>(8 * j + b);
    for (int32_t k = 0; k < width; ++k)
      t.at[kTrailerSize * kGroup + width * j + k] = static_cast<unsigned char>(64 + 4 * j + k);
  }
  return t;
}

// The table for bytes 64 * chunk .. 64 * chunk + 63 of the group's records,
// from x (lane j at 4j), y (at 32 + 4j) and the register of tail_table (at
// 64 + its index): each field big-endian, then the trailer. Bytes past the
// group's records are left 0; the store leaves them out.
constexpr ByteTable record_table(int32_t stride, int32_t chunk) {
  const int32_t width = field_width(stride);
  ByteTable t;
  for (int32_t o = 0; o < 64; ++o) {
    const int32_t at = 64 * chunk + o;
    if (at >= kGroup * stride) break;
    const int32_t j = at / stride, f = at % stride;
    int32_t from;
    if (f < width)
      from = 4 * j + (width - 1 - f);
    else if (f < 2 * width)
      from = 32 + 4 * j + (2 * width - 1 - f);
    else if (f < 3 * width)
      from = 64 + kTrailerSize * kGroup + width * j + (3 * width - 1 - f);
    else
      from = 64 + kTrailerSize * j + (f - 3 * width);
    t.at[o] = static_cast<unsigned char>(from);
  }
  return t;
}

template <int32_t Stride>
struct Tables {
  static constexpr ByteTable tail = tail_table(field_width(Stride));
  static constexpr ByteTable first = record_table(Stride, 0);
  static constexpr ByteTable second = record_table(Stride, 1);
};

// 32 bytes from an unaligned address, without casting the pointer.
VORDA_POINT_QUANTIZE_AVX512 inline __m256d load_4d(const unsigned char* p) noexcept {
  __m256d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Bytes 0..31 of point a in the low half, of point b in the high half.
VORDA_POINT_QUANTIZE_AVX512 inline __m512d load_two(const unsigned char* a, const unsigned char* b) noexcept {
  return _mm512_insertf64x4(_mm512_castpd256_pd512(load_4d(a)), load_4d(b), 1);
}

struct Lanes {
  __m256i n;         // the rounded products
  __m512d err;       // |c - r|
  __m512d fraction;  // |q' - n|
};

// One axis of eight points: the SSE2 kernel's encode_axis.
VORDA_POINT_QUANTIZE_AVX512 inline Lanes encode_axis(__m512d c, __m512d lo) noexcept {
  const __m512d magnitude = _mm512_castsi512_pd(_mm512_set1_epi64(0x7FFFFFFFFFFFFFFF));
  const __m512d q = _mm512_mul_pd(_mm512_sub_pd(c, lo), _mm512_set1_pd(kInverseStep));
  // Both to nearest under the default MXCSR, and by its mode in any case, so
  // they agree wherever the conversion does not give INT32_MIN; the round
  // does not wait for the conversion.
  const __m256i ni = _mm512_cvtpd_epi32(q);
  const __m512d n = _mm512_roundscale_pd(q, _MM_FROUND_CUR_DIRECTION);
  const __m512d fraction = _mm512_and_pd(_mm512_sub_pd(q, n), magnitude);
  const __m512d r = _mm512_add_pd(lo, _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_mul_pd(n, _mm512_set1_pd(kStep)))));
  const __m512d err = _mm512_and_pd(_mm512_sub_pd(c, r), magnitude);
  return {ni, err, fraction};
}

// max_error as the SSE2 kernel keeps it, in eight lanes: every lane starts
// from the stored value and each committed group raises every lane, so the
// lanes are either all the stored value or all at or above +0.0, and the
// order of the maxima does not matter.
VORDA_POINT_QUANTIZE_AVX512 inline double lane_max(__m512d best) noexcept { return _mm512_reduce_max_pd(best); }

template <int32_t Stride>
VORDA_POINT_QUANTIZE_AVX512 int32_t encode_groups(const unsigned char* points, int32_t count, const double* box_min,
                                                  const double* box_max, unsigned char* out, double* max_error,
                                                  int32_t* failed_index, int32_t* failed_axis, int32_t* done) noexcept {
  const uint32_t largest = largest_value(Stride);
  const __m512d lo_x = _mm512_set1_pd(box_min[0]), lo_y = _mm512_set1_pd(box_min[1]);
  const __m512d lo_z = _mm512_set1_pd(box_min[2]);
  const auto top = [&](int axis) {
    return static_cast<int32_t>(largest_inside(box_min[axis], box_max[axis] + kBoxSlack, largest));
  };
  // x's eight lanes, then y's, as the rounded products are put together.
  const __m512i top_xy = _mm512_inserti64x4(_mm512_set1_epi32(top(0)), _mm256_set1_epi32(top(1)), 1);
  const __m256i top_z = _mm256_set1_epi32(top(2));
  const __m512d fraction_limit = _mm512_set1_pd(kFractionLimit), tolerance = _mm512_set1_pd(kTolerance);
  const __m512i tail = _mm512_load_si512(Tables<Stride>::tail.at);
  const __m512i first = _mm512_load_si512(Tables<Stride>::first.at);
  const __m512i second = _mm512_load_si512(Tables<Stride>::second.at);
  constexpr __mmask64 second_bytes = (__mmask64{1} << (kGroup * Stride - 64)) - 1;
  // Lanes of the transposition below: x from words 0, 1 of each 128-bit
  // half of the first source and of the second (z from words 2, 3; y and w
  // likewise from the odd words).
  const __m512i even = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i odd = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  __m512d best = _mm512_set1_pd(*max_error);
  int32_t i = 0;
  for (; i + kGroup < count; i += kGroup) {
    const unsigned char* p = points + kRawPointSize * i;
    unsigned char* o = out + Stride * i;
    // Bytes 0..31 of points k and k + 4 in each register: x, y, z and the
    // word of the trailer (its last three bytes are the next point's).
    const __m512d a0 = load_two(p, p + 4 * kRawPointSize);
    const __m512d a1 = load_two(p + kRawPointSize, p + 5 * kRawPointSize);
    const __m512d a2 = load_two(p + 2 * kRawPointSize, p + 6 * kRawPointSize);
    const __m512d a3 = load_two(p + 3 * kRawPointSize, p + 7 * kRawPointSize);
    const __m512d xz01 = _mm512_unpacklo_pd(a0, a1), yw01 = _mm512_unpackhi_pd(a0, a1);
    const __m512d xz23 = _mm512_unpacklo_pd(a2, a3), yw23 = _mm512_unpackhi_pd(a2, a3);
    const Lanes x = encode_axis(_mm512_permutex2var_pd(xz01, even, xz23), lo_x);
    const Lanes y = encode_axis(_mm512_permutex2var_pd(yw01, even, yw23), lo_y);
    const Lanes z = encode_axis(_mm512_permutex2var_pd(xz01, odd, xz23), lo_z);

    // Any lane failing any test sends the whole group to scalar_point, so
    // the tests need not keep lanes or axes apart: 0 <= n <= top as one
    // unsigned compare (a NaN or a product beyond 32 bits converts to
    // INT32_MIN, which reads as above every top), the largest fraction and
    // the largest error against their limits. A NaN error or fraction comes
    // only with an n of INT32_MIN, so the maxima need not carry NaN.
    const __m512i xy = _mm512_inserti64x4(_mm512_castsi256_si512(x.n), y.n, 1);
    const __m512d err = _mm512_max_pd(_mm512_max_pd(x.err, y.err), z.err);
    const __m512d fraction = _mm512_max_pd(_mm512_max_pd(x.fraction, y.fraction), z.fraction);
    const __mmask16 bad = _mm512_cmpgt_epu32_mask(xy, top_xy) | _mm256_cmpgt_epu32_mask(z.n, top_z) |
                          _mm512_cmp_pd_mask(fraction, fraction_limit, _CMP_NLE_UQ) |
                          _mm512_cmp_pd_mask(err, tolerance, _CMP_NLE_UQ);
    if (bad == 0) [[likely]] {
      best = _mm512_max_pd(best, err);
      const __m512i words = _mm512_castpd_si512(_mm512_permutex2var_pd(yw01, odd, yw23));
      const __m512i rest = _mm512_permutex2var_epi8(words, tail, _mm512_castsi256_si512(z.n));
      _mm512_storeu_si512(o, _mm512_permutex2var_epi8(xy, first, rest));
      _mm512_mask_storeu_epi8(o + 64, second_bytes, _mm512_permutex2var_epi8(xy, second, rest));
      continue;
    }
    *max_error = lane_max(best);
    for (int32_t j = 0; j < kGroup; ++j) {
      const int32_t s =
          scalar_point(p + kRawPointSize * j, o + Stride * j, Stride, box_min, box_max, max_error, failed_axis);
      if (s != kStatusOk) {
        *failed_index = i + j;
        return s;
      }
    }
    best = _mm512_set1_pd(*max_error);
  }
  *max_error = lane_max(best);
  *done = i;
  return kStatusOk;
}

}  // namespace

int32_t avx512_points(int32_t stride, const unsigned char* points, int32_t count, const double* box_min,
                      const double* box_max, unsigned char* out, double* max_error, int32_t* failed_index,
                      int32_t* failed_axis) noexcept {
  int32_t done = 0;
  const int32_t s =
      stride == kStride16
          ? encode_groups<kStride16>(points, count, box_min, box_max, out, max_error, failed_index, failed_axis, &done)
          : encode_groups<kStride24>(points, count, box_min, box_max, out, max_error, failed_index, failed_axis, &done);
  if (s != kStatusOk) return s;
  const int32_t t = sse2_points(stride, points + kRawPointSize * done, count - done, box_min, box_max,
                                out + stride * done, max_error, failed_index, failed_axis);
  if (t != kStatusOk) *failed_index += done;
  return t;
}

}  // namespace vorda::quantize

#endif
