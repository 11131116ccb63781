/* VordaPointQuantizeNative: raw point records, level-of-detail splits and the
 * quantized point encoder.
 *
 * The split families divide a run of RawPoint records into an evenly spaced
 * level-of-detail sample and two halves on either side of a split value along
 * one axis: vop_init / vop_block stream a run block by block through a 64-byte
 * SplitState record that the host owns; vop_memory splits a whole run held in
 * memory; the vopi_ and vopi2_ families make the same decisions over point
 * indices and global ids, writing the halves as 8-byte indices.
 *
 * Every export checks all of its arguments before it writes anything, returns
 * a small status, allocates nothing and keeps no global state.
 */
#ifndef VORDA_POINT_QUANTIZE_H
#define VORDA_POINT_QUANTIZE_H

/* The Vorda release this header belongs to. All five headers of a release
 * carry the same numbers (the build refuses a header that differs), so a
 * host may include any of them and test the release at compile time. */
#define VORDA_VERSION_MAJOR 1
#define VORDA_VERSION_MINOR 0
#define VORDA_VERSION_PATCH 0
#define VORDA_VERSION "1.0.0"

#include <stdint.h>

#if defined(_WIN32)
#if defined(VORDA_POINT_QUANTIZE_BUILD)
#define VOP_API __declspec(dllexport)
#else
#define VOP_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VOP_API __attribute__((visibility("default")))
#else
#define VOP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Raw point record and the split families ------------------------- */

/* RawPoint: 29 bytes, no alignment: x, y, z as little-endian IEEE doubles at
 * bytes 0, 8 and 16, then red, green, blue, intensity and extra, one byte
 * each. Record i of an array starts at byte 29 * i. Axis 0, 1, 2 selects the
 * double at byte 8 * axis. The splits read only that one coordinate; every
 * record they copy is a 29-byte move, bitwise identical to its source (NaN
 * payloads, -0.0 and bytes 24..28 included).
 *
 * Buffers are a pointer and a byte length, the half-open range
 * [p, p + length). A length is valid when it is not negative, the pointer is
 * null only with length 0, and p + length does not carry out of 64 bits. Two
 * spans overlap when both are non-empty and share a byte; an empty span
 * overlaps nothing, and spans that only touch do not overlap. No call works in
 * place: every pair of a call's spans, the 64-byte state record included, must
 * be apart. A buffer longer than needed is accepted and its excess bytes are
 * left untouched.
 *
 * Statuses of the split families (the quantized encoder has its own): */
#define VOP_STATUS_OK 0 /* every output and the state record are written */
#define VOP_STATUS_BAD_ARGUMENT                                                        \
  1                            /* null pointer, bad span, value beyond its limit, more \
                                  points than the run has left, ... */
#define VOP_STATUS_TOO_SMALL 2 /* a valid buffer shorter than the call needs */
#define VOP_STATUS_OVERLAP 3   /* two of the call's spans overlap */
#define VOP_STATUS_BAD_STATE 4 /* the SplitState record breaks an invariant */
#define VOP_STATUS_BAD_INDEX 5 /* an index or id out of range, or ids not increasing */
/* A call that returns a non-zero status has written nothing: no output byte
 * and no state field. Checks run in this overall order: 1 for argument limits
 * and spans, 3 for overlaps, 4 for the state record, 1 for checks that need the
 * state or the mode, 2 for short buffers, 5 for indices. No call allocates,
 * keeps static data or holds a pointer after it returns. Calls on disjoint
 * buffers and distinct state records may run on any threads at once; one state
 * record must not be used by two calls at once. */

#define VOP_RAW_POINT_SIZE 29
#define VOP_STATE_SIZE 64
#define VOP_MAX_SAMPLE_COUNT 32767   /* sample points of one run */
#define VOP_MAX_BLOCK_COUNT 16384    /* points of one block call */
#define VOP_MEMORY_CAPACITY 16777216 /* points of one vop_memory call */
#define VOPI_INDEX_SIZE 8
#define VOPI_MEMORY_CAPACITY 8388608 /* run of vopi_memory; count of the gathers */

VOP_API int32_t vop_abi_version(void);      /* 1 */
VOP_API int32_t vop_state_size(void);       /* 64, bytes of a SplitState */
VOP_API int32_t vop_raw_point_size(void);   /* 29, bytes of a RawPoint */
VOP_API int32_t vop_memory_capacity(void);  /* 16777216, largest N of vop_memory */
VOP_API int32_t vopi_abi_version(void);     /* 1 */
VOP_API int32_t vopi_index_size(void);      /* 8, bytes of an index or id */
VOP_API int32_t vopi_memory_capacity(void); /* 8388608, largest N of vopi_memory and
                                               count of the gathers and vopi2_validate */
VOP_API int32_t vopi2_abi_version(void);    /* 1 */

/* A split divides a run of N points (run positions 0 .. N-1) into:
 *   - the sample: S points at positions p(t) = floor(N * (2t + 1) / (2S)),
 *     t = 0 .. S-1, the middles of S equal slices, copied in run order;
 *   - the lower half: every other point whose coordinate v on the axis is
 *     below the split value s;
 *   - the upper half: every other point with v above s, or v or s NaN.
 * A point with v == s (-0.0 equals +0.0) goes to the half that holds fewer
 * points so far over the whole run, the lower one when they hold equally many.
 * Every decision depends only on the run position and the points before it,
 * so how a run is cut into blocks does not change the result.
 *
 * SplitState, 64 bytes, little-endian, no alignment; the host allocates it and
 * may read it (a byte copy of a valid record is a valid record):
 *   0  int64   total          N
 *   8  int64   processed      run positions consumed so far
 *   16 uint64  next_sample    position of the next sample; all ones when none is due
 *   24 int64   lower_count    points sent to the lower half so far
 *   32 int64   upper_count    points sent to the upper half so far
 *   40 uint32  sample_count   S
 *   44 uint32  samples_taken  sample points taken so far
 *   48 uint32  axis           0 x, 1 y, 2 z
 *   52 uint32  reserved       0
 *   56 double  split_value
 * The increase of lower_count and upper_count across a block call is the number
 * of entries the call wrote to its lower and upper outputs. */

/* Makes a fresh SplitState for a run of `total` points with `sample_count`
 * samples. Status 1 when state is null or above 2^64 - 65, total < 0,
 * sample_count > 32767, total < sample_count, or axis > 2. Any split value,
 * NaN included, is accepted and kept bit for bit. */
VOP_API int32_t vop_init(uint8_t* state, int64_t total, uint32_t sample_count, uint32_t axis, double split_value);

/* Consumes the next `count` (0 .. 16384) points of the run: points holds the
 * run positions processed .. processed + count - 1. samples is the run's whole
 * sample array (sample t goes to record t) and is passed to every block call;
 * lower and upper receive this block's halves from record 0, in run order.
 *
 * Checks, in order: 1 for a null state or one above 2^64 - 65, count > 16384,
 * or a bad span among points, samples, lower, upper; 3 when any two of state,
 * points, samples, lower, upper overlap; 4 when the state record breaks an
 * invariant; 1 when count exceeds total - processed; 2 when points, upper or
 * lower hold fewer than 29 * count bytes, or samples fewer than 29 * S (even
 * when this block holds no sample position). A failed call leaves the state
 * untouched, so the block can be retried; count = 0 returns 0 and changes
 * nothing. */
VOP_API int32_t vop_block(uint8_t* state, const uint8_t* points, int32_t points_bytes, uint32_t count, uint8_t* samples,
                          int32_t samples_bytes, uint8_t* lower, int32_t lower_bytes, uint8_t* upper,
                          int32_t upper_bytes);

/* Splits a whole run held in memory in one call, with the same schedule and
 * rule for the halves as the streaming split. point_count N is at most
 * 16777216, sample_count S at most 32767 and at most N. samples receives the
 * S samples in run order; halves receives the N - S other points, the lower
 * half from record 0 and the upper half right behind it, at record
 * lower_count. state is output only (its contents are neither read nor
 * tested) and receives the finished record, all ten fields equal to those of
 * a streaming split of the same run.
 *
 * Checks, in order: 1 for a null state, N > 16777216, S > 32767, N < S,
 * axis > 2, a bad span among points, samples, halves, or a state above
 * 2^64 - 65; 3 when any two of points, samples, halves, state overlap; 2 when
 * points holds fewer than 29 * N bytes, samples fewer than 29 * S or halves
 * fewer than 29 * (N - S). The input is read twice; no scratch memory. */
VOP_API int32_t vop_memory(const uint8_t* points, int32_t points_bytes, uint32_t point_count, uint32_t sample_count,
                           uint32_t axis, double split_value, uint8_t* samples, int32_t samples_bytes, uint8_t* halves,
                           int32_t halves_bytes, uint8_t* state);

/* ---- Indexed split ------------------------------------------------------
 *
 * The points array stays where it is: points with points_bytes and
 * point_count (both unsigned 64-bit), point_count at most
 * VOPI_MAX_POINT_COUNT and points_bytes exactly 29 * point_count (any other
 * length is status 1, not 2). Index arrays hold unsigned 64-bit little-endian
 * values, 8 bytes each, with signed 32-bit byte lengths. The mode says how the
 * i-th position of a call maps to a point:
 *   VOPI_MODE_LISTED      point indices[i]; indices required, any order, repeats allowed
 *   VOPI_MODE_SEQUENTIAL  run position P is record P; indices must be null with length 0
 * The halves are written as indices; samples are still copied as records. The
 * run position, not the index value, decides whether a point is a sample.
 * Every index of a call is range-tested before the first write. */
#define VOPI_MODE_LISTED 0
#define VOPI_MODE_SEQUENTIAL 1
#define VOPI_MAX_POINT_COUNT 318047311615681924ull /* largest n with 29 * n < 2^63 */

/* Copies `count` (at most 8388608) records to out: record indices[i] of
 * points to record i in listed mode, the first count records as one move in
 * sequential mode.
 *
 * Checks, in order: 1 for count > 8388608, mode > 1, a bad points array, or a
 * bad span among indices, out; 3 when any two of points, indices, out
 * overlap; listed: 2 when indices holds fewer than 8 * count bytes or out
 * fewer than 29 * count, then 0 for count 0, then 5 for an index >=
 * point_count; sequential: 1 for a non-null indices, indices_bytes != 0 or
 * point_count < count, then 2 when out holds fewer than 29 * count bytes. */
VOP_API int32_t vopi_gather(const uint8_t* points, uint64_t points_bytes, uint64_t point_count, const uint8_t* indices,
                            int32_t indices_bytes, uint32_t count, uint32_t mode, uint8_t* out, int32_t out_bytes);

/* vopi_block, vop_block over indices: continues a SplitState made by vop_init with the
 * next `count` (0 .. 16384) run positions. lower and upper receive this
 * block's halves as indices, each from element 0.
 *
 * Checks, in order: 1 for a null state or one above 2^64 - 65, count > 16384,
 * mode > 1, a bad points array, or a bad span among indices, samples, lower,
 * upper; 3 when any two of state, points, indices, samples, lower, upper
 * overlap; 4 for a broken state record; 1 when count exceeds total -
 * processed; sequential: 1 for a non-null indices, indices_bytes != 0 or
 * total > point_count (the whole run must lie in points), listed: 2 when
 * indices holds fewer than 8 * count bytes; 2 when samples holds fewer than
 * 29 * S bytes; 2 when lower or upper hold fewer than 8 * count; listed: 5 for
 * an index >= point_count. count = 0 returns 0 and changes nothing. */
VOP_API int32_t vopi_block(uint8_t* state, const uint8_t* points, uint64_t points_bytes, uint64_t point_count,
                           const uint8_t* indices, int32_t indices_bytes, uint32_t count, uint32_t mode,
                           uint8_t* samples, int32_t samples_bytes, uint8_t* lower, int32_t lower_bytes, uint8_t* upper,
                           int32_t upper_bytes);

/* vopi_memory, vop_memory over indices: a run of run_count N (at most 8388608) positions;
 * halves receives the lower indices then the upper ones (N - S entries), and
 * state the finished record.
 *
 * Checks, in order: 1 for a null state, N > 8388608, S > 32767, N < S,
 * axis > 2, mode > 1, a bad points array, a bad span among indices, samples,
 * halves, or a state above 2^64 - 65; 3 when any two of points, indices,
 * samples, halves, state overlap; sequential: 1 for a non-null indices,
 * indices_bytes != 0 or point_count < N, listed: 2 when indices holds fewer
 * than 8 * N bytes; 2 when samples holds fewer than 29 * S bytes; 2 when
 * halves holds fewer than 8 * (N - S); listed: 5 for an index >= point_count. */
VOP_API int32_t vopi_memory(const uint8_t* points, uint64_t points_bytes, uint64_t point_count, const uint8_t* indices,
                            int32_t indices_bytes, uint32_t run_count, uint32_t mode, uint32_t sample_count,
                            uint32_t axis, double split_value, uint8_t* samples, int32_t samples_bytes, uint8_t* halves,
                            int32_t halves_bytes, uint8_t* state);

/* ---- Indexed split with global ids --------------------------------------
 *
 * A call sees a window of a global numbering: record j of points has id
 * base_id + j. base_id >= 0 and base_id + point_count <= VOPI_MAX_POINT_COUNT,
 * besides the points-array rules above. Listed ids must be strictly
 * increasing and inside the window (tested per call only: use vopi2_validate
 * on the whole list to catch an order break between blocks). In sequential
 * mode a block's run position is its global id. The halves are written as
 * global ids. */

/* Tests the first `count` (at most 8388608) ids of a list: each below `limit`
 * (at most VOPI_MAX_POINT_COUNT) and greater than the one before. Writes
 * nothing. Checks, in order: 1 for a bad span (negative length, null with
 * bytes, end past 2^64 - 1), count > 8388608 or limit too large; 2 when ids
 * holds fewer than 8 * count bytes; 0 for count 0; 5 for an id out of range or
 * out of order. */
VOP_API int32_t vopi2_validate(const uint8_t* ids, int32_t ids_bytes, uint32_t count, uint64_t limit);

/* Copies `count` (at most 8388608) records of the window to out: in
 * sequential mode the ids first_id .. first_id + count - 1 (one move); in
 * listed mode (first_id must be 0) the records of ids[i].
 *
 * Checks, in order: 1 for count > 8388608, mode > 1, a bad window, or a bad
 * span among ids, out; 3 when any two of points, ids, out overlap;
 * sequential: 1 for a non-null ids, ids_bytes != 0, or a range first_id ..
 * first_id + count - 1 outside the window, then 2 when out holds fewer than
 * 29 * count bytes; listed: 1 for first_id != 0, 2 when ids holds fewer than
 * 8 * count bytes or out fewer than 29 * count, 5 for ids outside the window
 * or not strictly increasing. */
VOP_API int32_t vopi2_gather(const uint8_t* points, uint64_t points_bytes, uint64_t point_count, int64_t base_id,
                             const uint8_t* ids, int32_t ids_bytes, uint32_t count, uint32_t mode, int64_t first_id,
                             uint8_t* out, int32_t out_bytes);

/* vopi_block over a window: continues a SplitState made by vop_init; lower
 * and upper receive global ids.
 *
 * Checks, in order: 1 for a null state or one above 2^64 - 65, count > 16384,
 * mode > 1, a bad window, or a bad span among ids, samples, lower, upper; 3
 * when any two of state, points, ids, samples, lower, upper overlap; 4 for a
 * broken state record; 1 when count exceeds total - processed; sequential: 1
 * for a non-null ids, ids_bytes != 0, or ids processed .. processed + count - 1
 * not all in the window, listed: 2 when ids holds fewer than 8 * count bytes;
 * 2 when samples holds fewer than 29 * S bytes; 2 when lower or upper hold
 * fewer than 8 * count; listed: 5 for ids outside the window or not strictly
 * increasing. count = 0 returns 0 and changes nothing. */
VOP_API int32_t vopi2_block(uint8_t* state, const uint8_t* points, uint64_t points_bytes, uint64_t point_count,
                            int64_t base_id, const uint8_t* ids, int32_t ids_bytes, uint32_t count, uint32_t mode,
                            uint8_t* samples, int32_t samples_bytes, uint8_t* lower, int32_t lower_bytes,
                            uint8_t* upper, int32_t upper_bytes);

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
#define VOQ_STATUS_OK 0               /* every point was encoded */
#define VOQ_STATUS_OUT_OF_RANGE 1     /* a quotient at or below -0.5 or at or above L + 0.5 (infinities) */
#define VOQ_STATUS_INEXACT 2          /* a NaN coordinate, or a reconstruction off by more than 0.000112 */
#define VOQ_STATUS_ABOVE_BOX 3        /* a reconstruction more than 0.000051 above box_max */
#define VOQ_STATUS_BAD_ARGUMENT 4     /* an argument is invalid (see below) */
#define VOQ_STATUS_POINTS_TOO_SMALL 5 /* points_bytes < 29 * count */
#define VOQ_STATUS_OUT_TOO_SMALL 6    /* out_bytes < stride * count */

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
VOP_API int32_t voq_encode_scalar(const uint8_t* points, int32_t points_bytes, int32_t count, int32_t stride,
                                  const double* box_min, const double* box_max, uint8_t* out, int32_t out_bytes,
                                  double* max_error, int32_t* failed_index, int32_t* failed_axis);

/* The same contract as voq_encode_scalar, with vector instructions. For
 * every input whose buffers do not overlap it gives the same status, the
 * same bytes in out, the same *max_error and the same failure outputs. The
 * host chooses between the two exports; this one runs the widest kernel the
 * processor and the operating system allow (SSE2, two points at a time,
 * AVX2, four, or AVX-512, eight), chosen once, on the first call. Built for
 * a processor without SSE2 (aarch64, for one), the export is there all the
 * same and runs the scalar path. The environment variable VORDA_KERNEL (scalar,
 * sse2, avx2, avx512), read once, narrows the choice; it is meant for
 * tests. */
VOP_API int32_t voq_encode_sse2(const uint8_t* points, int32_t points_bytes, int32_t count, int32_t stride,
                                const double* box_min, const double* box_max, uint8_t* out, int32_t out_bytes,
                                double* max_error, int32_t* failed_index, int32_t* failed_axis);

#ifdef __cplusplus
}
#endif

#endif /* VORDA_POINT_QUANTIZE_H */
