/* VordaPointQuantizeNative: raw point records, level-of-detail splits and the
 * quantized point encoder.
 *
 * (manual text: records, statuses, every export)
 */
#ifndef VORDA_POINT_QUANTIZE_H
#define VORDA_POINT_QUANTIZE_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(VORDA_POINT_QUANTIZE_BUILD)
#    define VOP_API __declspec(dllexport)
#  else
#    define VOP_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define VOP_API __attribute__((visibility("default")))
#else
#  define VOP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Raw point record and the split families ------------------------- */

/* ---- Quantized point encoder ----------------------------------------- */

/* The encoder turns RawPoint records into QuantizedPoint records of 11 or 14
 * bytes: three unsigned big-endian counts of 0.0001-unit steps above the box
 * minimum (16 bits each at stride 11, 24 bits each at stride 14), for x, y and
 * z at bytes 0, w and 2w (w = 2 or 3), followed by red, green, blue, intensity
 * and extra copied from RawPoint bytes 24..28. A reader reconstructs a
 * coordinate as box_min + n * 0.0001.
 *
 * Each coordinate c of axis k (lo = box_min[k], hi = box_max[k], L = 65535 or
 * 16777215) is encoded as follows, in IEEE double precision rounded to
 * nearest, with no fused multiply-add:
 *   q = (c - lo) / 0.0001          NaN: status 2;  q <= -0.5 or q >= L + 0.5: status 1
 *   n = trunc(q), plus 1 when the fraction q - trunc(q) is 0.5 or more
 *   r = lo + (double)(float)(n * 0.0001)      (single precision, ties to even)
 *   e = |c - r|                    e > 0.000112: status 2
 *   r > hi + 0.000051: status 3
 * The error e then raises *max_error and n is written, before the next axis
 * is looked at.
 *
 * The encoder's statuses (its own table, not the split families'): */
#define VOQ_OK               0 /* every point was encoded */
#define VOQ_OUT_OF_RANGE     1 /* a quotient at or below -0.5 or at or above L + 0.5 (infinities) */
#define VOQ_INEXACT          2 /* a NaN coordinate, or a reconstruction off by more than 0.000112 */
#define VOQ_ABOVE_BOX        3 /* a reconstruction more than 0.000051 above box_max */
#define VOQ_BAD_ARGUMENT     4 /* an argument is invalid (see below) */
#define VOQ_POINTS_TOO_SMALL 5 /* points_bytes < 29 * count */
#define VOQ_OUT_TOO_SMALL    6 /* out_bytes < stride * count */

/* Returns 1, the interface version of the encoder. */
VOP_API int32_t voq_abi_version(void);

/* Returns 29, the size in bytes of a RawPoint record. */
VOP_API int32_t voq_raw_point_size(void);

/* Encodes count RawPoints (point i at points + 29 * i) into records of
 * `stride` bytes (record i at out + stride * i).
 *
 *   points, points_bytes   input; at least 29 * count bytes
 *   count                  0 to 32767
 *   stride                 11 or 14
 *   box_min, box_max       three doubles each (x, y, z); finite, min <= max
 *   out, out_bytes         output; at least stride * count bytes
 *   max_error              in: a finite, non-negative start (-0.0 accepted);
 *                          out: raised to the largest error e encoded, never
 *                          lowered, so one variable can span many calls
 *   failed_index           out: position of the failing point in this call, or -1
 *   failed_axis            out: axis of the failing coordinate (0, 1, 2), or -1
 *
 * Checks, in order, before anything else is read or written: failed_index and
 * failed_axis are set to -1 where not null; then status 4 for a null points,
 * box_min, box_max, out, max_error, failed_axis or failed_index, for points
 * equal to out, a count outside 0..32767, a stride other than 11 or 14, a
 * negative length, a negative, infinite or NaN *max_error, or a box bound
 * that is not finite or a box_min above box_max; then status 5, then 6.
 * A check failure (4, 5, 6) writes nothing else.
 *
 * A point failure (1, 2, 3) stops the call: earlier records are complete, the
 * failing record holds the fields of the axes before the failing one (their
 * errors counted in *max_error), and nothing after it is written.
 * Excess bytes of longer buffers are never touched.
 *
 * Buffers other than points == out must not overlap; results are then
 * undefined. No state, no allocation: calls on disjoint buffers may run on
 * any threads at once. */
VOP_API int32_t voq_encode_scalar(const uint8_t *points, int32_t points_bytes, int32_t count,
                                  int32_t stride, const double *box_min, const double *box_max,
                                  uint8_t *out, int32_t out_bytes, double *max_error,
                                  int32_t *failed_index, int32_t *failed_axis);

/* The same contract as voq_encode_scalar, two points at a time with SSE2
 * instructions. For every input whose buffers do not overlap it gives the
 * same status, the same bytes in out, the same *max_error and the same
 * failure outputs. The host chooses; the library does not detect the
 * processor. */
VOP_API int32_t voq_encode_sse2(const uint8_t *points, int32_t points_bytes, int32_t count,
                                int32_t stride, const double *box_min, const double *box_max,
                                uint8_t *out, int32_t out_bytes, double *max_error,
                                int32_t *failed_index, int32_t *failed_axis);

#ifdef __cplusplus
}
#endif

#endif /* VORDA_POINT_QUANTIZE_H */
