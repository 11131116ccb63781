// The AVX2 kernel of the quantized encoder: four points per step, the SSE2
// kernel's arithmetic and proof lane for lane (quantize_sse2.cpp), and its
// records written through the integer unit as there. A group of four is
// committed only when every lane passes every test; otherwise nothing of it
// has been written and scalar_point encodes its points one after the other,
// which also decides which point and axis are reported. The last one to four
// points go to the SSE2 kernel: a group's loads reach three bytes into the
// point after it.
#include "quantize.hpp"

#if VORDA_POINT_QUANTIZE_X86
#include <immintrin.h>

#include <cstring>

namespace vorda::quantize {
namespace {

constexpr int32_t kGroup = 4;

// 32 bytes from an unaligned address, without casting the pointer.
VORDA_POINT_QUANTIZE_AVX2 inline __m256d load_4d(const unsigned char* p) noexcept {
  __m256d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Lanes {
  __m128i n;         // the rounded products
  __m256d err;       // |c - r|
  __m256d fraction;  // |q' - n|
};

// One axis of four points: the SSE2 kernel's encode_axis.
VORDA_POINT_QUANTIZE_AVX2 inline Lanes encode_axis(__m256d c, __m256d lo) noexcept {
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m256d q = _mm256_mul_pd(_mm256_sub_pd(c, lo), _mm256_set1_pd(kInverseStep));
  // Both by the MXCSR's mode (to nearest by default), so they agree wherever
  // the conversion does not give INT32_MIN; the round does not wait for the
  // conversion.
  const __m128i ni = _mm256_cvtpd_epi32(q);
  const __m256d n = _mm256_round_pd(q, _MM_FROUND_CUR_DIRECTION);
  const __m256d fraction = _mm256_and_pd(_mm256_sub_pd(q, n), magnitude);
  const __m256d r = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(n, _mm256_set1_pd(kStep)))));
  const __m256d err = _mm256_and_pd(_mm256_sub_pd(c, r), magnitude);
  return {ni, err, fraction};
}

// One record from its three fields and the five trailer bytes (shifted up by
// three bytes in t24), in two 8-byte stores that stay inside the record, as
// the SSE2 kernel writes it.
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

// max_error as the SSE2 kernel keeps it, in four lanes: every lane starts
// from the stored value and each committed group raises every lane, so the
// lanes are either all the stored value or all at or above +0.0, and the
// order of the maxima does not matter.
VORDA_POINT_QUANTIZE_AVX2 inline double lane_max(__m256d best) noexcept {
  const __m128d m = _mm_max_pd(_mm256_castpd256_pd128(best), _mm256_extractf128_pd(best, 1));
  return _mm_cvtsd_f64(_mm_max_sd(m, _mm_unpackhi_pd(m, m)));
}

template <int32_t Stride>
VORDA_POINT_QUANTIZE_AVX2 int32_t encode_groups(const unsigned char* points, int32_t count, const double* box_min,
                                                const double* box_max, unsigned char* out, double* max_error,
                                                int32_t* failed_index, int32_t* failed_axis, int32_t* done) noexcept {
  const uint32_t largest = largest_value(Stride);
  const auto top = [&](int axis) {
    return static_cast<int32_t>(largest_inside(box_min[axis], box_max[axis] + kBoxSlack, largest));
  };
  const __m256d lo_x = _mm256_set1_pd(box_min[0]), lo_y = _mm256_set1_pd(box_min[1]);
  const __m256d lo_z = _mm256_set1_pd(box_min[2]);
  // 0 <= n <= top as one signed compare of n and top with their sign bits
  // flipped (an unsigned compare); a negative n, and INT32_MIN from a NaN or
  // a product beyond 32 bits, read as above every top.
  const __m128i sign = _mm_set1_epi32(INT32_MIN);
  const __m128i top_x = _mm_xor_si128(_mm_set1_epi32(top(0)), sign);
  const __m128i top_y = _mm_xor_si128(_mm_set1_epi32(top(1)), sign);
  const __m128i top_z = _mm_xor_si128(_mm_set1_epi32(top(2)), sign);
  const __m256d fraction_limit = _mm256_set1_pd(kFractionLimit), tolerance = _mm256_set1_pd(kTolerance);
  __m256d best = _mm256_set1_pd(*max_error);
  int32_t i = 0;
  for (; i + kGroup < count; i += kGroup) {
    const unsigned char* p = points + kRawPointSize * i;
    unsigned char* o = out + Stride * i;
    // Bytes 0..31 of each point: x, y, z and the word of the trailer (its
    // last three bytes are the next point's).
    const __m256d a0 = load_4d(p), a1 = load_4d(p + kRawPointSize);
    const __m256d a2 = load_4d(p + 2 * kRawPointSize), a3 = load_4d(p + 3 * kRawPointSize);
    const __m256d xz01 = _mm256_unpacklo_pd(a0, a1), yw01 = _mm256_unpackhi_pd(a0, a1);
    const __m256d xz23 = _mm256_unpacklo_pd(a2, a3), yw23 = _mm256_unpackhi_pd(a2, a3);
    const Lanes x = encode_axis(_mm256_permute2f128_pd(xz01, xz23, 0x20), lo_x);
    const Lanes y = encode_axis(_mm256_permute2f128_pd(yw01, yw23, 0x20), lo_y);
    const Lanes z = encode_axis(_mm256_permute2f128_pd(xz01, xz23, 0x31), lo_z);

    // Any lane failing any test sends the whole group to scalar_point, so
    // the tests need not keep lanes or axes apart. A NaN error or fraction
    // comes only with an n of INT32_MIN, so the maxima need not carry NaN.
    const __m128i range = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(_mm_xor_si128(x.n, sign), top_x),
                                                    _mm_cmpgt_epi32(_mm_xor_si128(y.n, sign), top_y)),
                                       _mm_cmpgt_epi32(_mm_xor_si128(z.n, sign), top_z));
    const __m256d err = _mm256_max_pd(_mm256_max_pd(x.err, y.err), z.err);
    const __m256d fraction = _mm256_max_pd(_mm256_max_pd(x.fraction, y.fraction), z.fraction);
    const __m256d limits =
        _mm256_or_pd(_mm256_cmp_pd(fraction, fraction_limit, _CMP_NLE_UQ), _mm256_cmp_pd(err, tolerance, _CMP_NLE_UQ));
    if ((_mm_movemask_epi8(range) | _mm256_movemask_pd(limits)) == 0) [[likely]] {
      best = _mm256_max_pd(best, err);
      uint32_t nx[kGroup], ny[kGroup], nz[kGroup];
      uint64_t words[kGroup];
      std::memcpy(nx, &x.n, sizeof nx);
      std::memcpy(ny, &y.n, sizeof ny);
      std::memcpy(nz, &z.n, sizeof nz);
      const __m256d w = _mm256_permute2f128_pd(yw01, yw23, 0x31);
      std::memcpy(words, &w, sizeof words);
      for (int32_t j = 0; j < kGroup; ++j) write_record<Stride>(o + Stride * j, nx[j], ny[j], nz[j], words[j] << 24);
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
    best = _mm256_set1_pd(*max_error);
  }
  *max_error = lane_max(best);
  *done = i;
  return kStatusOk;
}

}  // namespace

int32_t avx2_points(int32_t stride, const unsigned char* points, int32_t count, const double* box_min,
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
