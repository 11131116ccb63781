// The argument checks, the one-point encoding, the scalar export and the
// kernel choice of the quantized encoder, plus its constant exports. This path is the definition;
// the SSE2 export must reproduce it bit for bit.
#include <cmath>

#include "quantize.hpp"
#include "vorda/point_quantize.h"

namespace vorda::quantize {

int32_t check_arguments(const unsigned char* points, int32_t points_bytes, int32_t count, int32_t stride,
                        const double* box_min, const double* box_max, const unsigned char* out, int32_t out_bytes,
                        const double* max_error, int32_t* failed_index, int32_t* failed_axis) noexcept {
  if (failed_index != nullptr) *failed_index = -1;
  if (failed_axis != nullptr) *failed_axis = -1;

  if (points == nullptr || box_min == nullptr || box_max == nullptr || out == nullptr) return kStatusBadArgument;
  if (max_error == nullptr || failed_axis == nullptr || failed_index == nullptr) return kStatusBadArgument;
  // Only the same start address is refused; partial overlap is the caller's.
  if (points == out || count < 0 || count >= kCountLimit) return kStatusBadArgument;
  if ((stride != kStride16 && stride != kStride24) || points_bytes < 0 || out_bytes < 0) return kStatusBadArgument;
  const double start = *max_error;
  if (!std::isfinite(start) || start < 0.0) return kStatusBadArgument;  // -0.0 passes
  for (int axis = 0; axis < 3; ++axis) {
    if (!std::isfinite(box_min[axis])) return kStatusBadArgument;
    if (box_min[axis] > box_max[axis]) return kStatusBadArgument;
    if (!std::isfinite(box_max[axis])) return kStatusBadArgument;
  }
  // count < 2^15 and stride <= 14, so both products fit in 32 bits.
  if (points_bytes < kRawPointSize * count) return kStatusPointsTooSmall;
  if (out_bytes < stride * count) return kStatusOutTooSmall;
  return kStatusOk;
}

int32_t scalar_point(const unsigned char* point, unsigned char* record, int32_t stride, const double* box_min,
                     const double* box_max, double* max_error, int32_t* failed_axis) noexcept {
  const int32_t width = field_width(stride);
  const double upper_quotient = static_cast<double>(largest_value(stride)) + 0.5;
  for (int32_t axis = 0; axis < 3; ++axis) {
    const double c = load_le_double(point + 8 * axis);
    const double lo = box_min[axis];
    const double hi = box_max[axis];

    const double q = (c - lo) / kStep;
    if (std::isnan(q)) {
      *failed_axis = axis;
      return kStatusInexact;
    }
    if (q <= kLowestQuotient || q >= upper_quotient) {
      *failed_axis = axis;
      return kStatusOutOfRange;
    }
    // Round half up from the integer part and the exact fraction; q + 0.5
    // would itself round (0.49999999999999994 + 0.5 is 1.0).
    const int32_t t = static_cast<int32_t>(q);
    const double f = q - static_cast<double>(t);
    // Added as 0 or 1 rather than branched on: the fraction is random data.
    const int32_t n = t + static_cast<int32_t>(f >= kRoundUpAt);

    const double offset = static_cast<double>(n) * kStep;
    const double r = lo + static_cast<double>(static_cast<float>(offset));
    const double e = std::fabs(c - r);
    if (e > kTolerance) {
      *failed_axis = axis;
      return kStatusInexact;
    }
    if (r > hi + kBoxSlack) {
      *failed_axis = axis;
      return kStatusAboveBox;
    }
    // ">=" so that a starting -0.0 becomes +0.0 when the error is 0.
    if (e >= *max_error) *max_error = e;
    store_field(record, width, axis, static_cast<uint32_t>(n));
  }
  copy_trailer(record, width, point);
  return kStatusOk;
}

int32_t encode_scalar(const unsigned char* points, int32_t points_bytes, int32_t count, int32_t stride,
                      const double* box_min, const double* box_max, unsigned char* out, int32_t out_bytes,
                      double* max_error, int32_t* failed_index, int32_t* failed_axis) noexcept {
  const int32_t status = check_arguments(points, points_bytes, count, stride, box_min, box_max, out, out_bytes,
                                         max_error, failed_index, failed_axis);
  if (status != kStatusOk) return status;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t s =
        scalar_point(points + kRawPointSize * i, out + stride * i, stride, box_min, box_max, max_error, failed_axis);
    if (s != kStatusOk) {
      *failed_index = i;
      return s;
    }
  }
  return kStatusOk;
}

// The reconstruction is formed with the operations of scalar_point. Each of
// them is monotonic, so it never falls as n grows and "r > reach" is the
// same verdict as "n > this value": the box test and the upper range test
// become one compare on n. n = 0 gives
// r = lo <= hi <= reach, so the answer is at least 0.
uint32_t largest_inside(double lo, double reach, uint32_t largest) noexcept {
  const auto above = [lo, reach](uint32_t n) {
    return lo + static_cast<double>(static_cast<float>(static_cast<double>(n) * kStep)) > reach;
  };
  if (!above(largest)) return largest;
  uint32_t inside = 0, outside = largest;  // above(inside) is false, above(outside) true
  // Start from a bracket around the quotient where it holds, as it does at
  // ordinary magnitudes; the search below is right from any bracket.
  constexpr uint32_t margin = 8;
  const double guess = (reach - lo) / kStep;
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

int32_t encode_with(vorda::point_quantize::Kernel k, const unsigned char* points, int32_t points_bytes, int32_t count,
                    int32_t stride, const double* box_min, const double* box_max, unsigned char* out, int32_t out_bytes,
                    double* max_error, int32_t* failed_index, int32_t* failed_axis) noexcept {
  using vorda::point_quantize::Kernel;
  const int32_t status = check_arguments(points, points_bytes, count, stride, box_min, box_max, out, out_bytes,
                                         max_error, failed_index, failed_axis);
  if (status != kStatusOk) return status;
  switch (k) {
#if VORDA_POINT_QUANTIZE_X86
    case Kernel::avx512:
      return avx512_points(stride, points, count, box_min, box_max, out, max_error, failed_index, failed_axis);
    case Kernel::avx2:
      return avx2_points(stride, points, count, box_min, box_max, out, max_error, failed_index, failed_axis);
#endif
#if VORDA_QUANTIZE_SSE2
    case Kernel::sse2:
      return sse2_points(stride, points, count, box_min, box_max, out, max_error, failed_index, failed_axis);
#endif
    default:
      for (int32_t i = 0; i < count; ++i) {
        const int32_t s = scalar_point(points + kRawPointSize * i, out + stride * i, stride, box_min, box_max,
                                       max_error, failed_axis);
        if (s != kStatusOk) {
          *failed_index = i;
          return s;
        }
      }
      return kStatusOk;
  }
}

}  // namespace vorda::quantize

extern "C" {

VOP_API int32_t voq_abi_version(void) { return 1; }

VOP_API int32_t voq_raw_point_size(void) { return vorda::quantize::kRawPointSize; }

// The widest kernel the processor allows, chosen once; every kernel gives the
// scalar export's results.
VOP_API int32_t voq_encode_sse2(const uint8_t* points, int32_t points_bytes, int32_t count, int32_t stride,
                                const double* box_min, const double* box_max, uint8_t* out, int32_t out_bytes,
                                double* max_error, int32_t* failed_index, int32_t* failed_axis) {
  return vorda::quantize::encode_with(vorda::point_quantize::chosen_kernel(), points, points_bytes, count, stride,
                                      box_min, box_max, out, out_bytes, max_error, failed_index, failed_axis);
}

VOP_API int32_t voq_encode_scalar(const uint8_t* points, int32_t points_bytes, int32_t count, int32_t stride,
                                  const double* box_min, const double* box_max, uint8_t* out, int32_t out_bytes,
                                  double* max_error, int32_t* failed_index, int32_t* failed_axis) {
  return vorda::quantize::encode_scalar(points, points_bytes, count, stride, box_min, box_max, out, out_bytes,
                                        max_error, failed_index, failed_axis);
}

}  // extern "C"
