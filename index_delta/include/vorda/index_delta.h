/* VordaIndexDeltaNative: a compact stream for strictly increasing lists of
 * point indices, and its fully verified decoder.
 *
 * Index list
 *   `count` unsigned 64-bit little-endian integers, 8 bytes each, back to
 *   back, no alignment requirement. A list is encodable when
 *   1 <= count <= 16384, every index is at most 2^32 - 1 and each index is
 *   strictly greater than the one before it.
 *
 * Stream (all fields little-endian)
 *   offset 0  u16  count    number of indices, 1 .. 16384
 *   offset 2  u8   version  always 1 (not the same number as idd_abi_version)
 *   offset 3  u8   width    payload form, see below
 *   offset 4  u32  first    index[0]
 *   offset 8  payload, one entry for each of index[1] .. index[count - 1]
 *
 *   With d(k) = index[k] - index[k - 1] - 1:
 *   width 0  run form       no payload; every d(k) is 0
 *   width 8  bit form       (count + 6) / 8 bytes; d(k) is bit (k - 1) % 8 of
 *                           payload byte (k - 1) / 8, bit 0 least significant;
 *                           bits above the last gap are 0
 *   width 1  byte form      count - 1 bytes, d(k) as u8
 *   width 2  word form      2 * (count - 1) bytes, d(k) as u16
 *   width 4  absolute form  4 * (count - 1) bytes, index[k] itself as u32
 *
 *   The stream length is L = 8 + payload bytes. The encoder picks the
 *   narrowest form the list allows (largest gap 1: run, 2: bit, up to 256:
 *   byte, up to 65536: word, else absolute); the longest stream of `count`
 *   indices is 8 + 4 * (count - 1) bytes, 65540 for 16384 indices.
 *
 * Argument rules shared by both codec calls
 *   Span: a pointer with a signed 64-bit byte length. Valid when the length is
 *   not negative, the pointer is not null unless the length is 0, and
 *   pointer + length does not pass the end of the 64-bit address space.
 *   Result slot: not null and at most 2^64 - 5 (its 4 bytes fit below the
 *   end); it need not be aligned.
 *   Overlap: [a, a + m) and [b, b + n) overlap when a < b + n and b < a + m,
 *   over the full buffer lengths. An empty range strictly inside another one
 *   overlaps it; one at the other's first byte or at its end does not. The
 *   result slot is the range [slot, slot + 4).
 *
 * Threads: no global state, no locks, no allocation. Calls on disjoint
 * buffers may run at the same time on any threads; a buffer that one call
 * writes must not be read by another call meanwhile.
 */
#ifndef VORDA_INDEX_DELTA_H
#define VORDA_INDEX_DELTA_H

/* The Vorda release this header belongs to. All five headers of a release
 * carry the same numbers (the build refuses a header that differs), so a
 * host may include any of them and test the release at compile time. */
#define VORDA_VERSION_MAJOR 1
#define VORDA_VERSION_MINOR 0
#define VORDA_VERSION_PATCH 0
#define VORDA_VERSION "1.0.0"

#include <stdint.h>

#if defined(_WIN32)
#if defined(VORDA_INDEX_DELTA_BUILD)
#define IDD_API __declspec(dllexport)
#else
#define IDD_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define IDD_API __attribute__((visibility("default")))
#else
#define IDD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of idd_encode and idd_decode. Pinned numbers: never renumbered. */
enum idd_status {
  IDD_STATUS_OK = 0,           /* success */
  IDD_STATUS_BAD_ARGUMENT = 1, /* count out of range (encoder), invalid span,
                                  null or wrapping result slot */
  IDD_STATUS_TOO_SMALL = 2,    /* a valid buffer shorter than the call needs */
  IDD_STATUS_OVERLAP = 3,      /* two of the call's memory ranges overlap */
  IDD_STATUS_BAD_STREAM = 4,   /* malformed stream (decoder only) */
  IDD_STATUS_BAD_INDEX = 5     /* index above 2^32 - 1 or not strictly rising */
};

/* Interface version of the library: 1. */
IDD_API int32_t idd_abi_version(void);
/* Largest number of indices in one list: 16384. */
IDD_API int32_t idd_max_count(void);
/* Size of the stream header in bytes: 8. */
IDD_API int32_t idd_header_bytes(void);

/* Encodes `count` indices from `indices` (indices_bytes >= 8 * count; bytes
 * beyond the list are not read) into `stream` and stores the stream length L
 * in *written_bytes. stream_bytes may exceed L; bytes beyond the stream are
 * not written. Reserve 8 + 4 * (count - 1) bytes when L is not known.
 *
 * Checks, first failure wins: count outside 1 .. 16384 (1); the list span,
 * the stream span, the result slot (1); indices_bytes < 8 * count (2); any
 * overlap among list buffer, stream buffer and slot (3); an index above
 * 2^32 - 1 or not above its predecessor (5); stream_bytes < L (2). A bad
 * index is thus reported before a short output buffer.
 *
 * On failure nothing is written, neither stream bytes nor the slot. The list
 * is never modified. */
IDD_API int32_t idd_encode(const void* indices, int64_t indices_bytes, int32_t count, uint8_t* stream,
                           int64_t stream_bytes, uint32_t* written_bytes);

/* Verifies the whole stream, then writes its `count` indices to `indices` as
 * unsigned 64-bit little-endian integers (bytes beyond the list are kept) and
 * stores `count` (not a byte count) in *written_count. stream_bytes must be
 * exactly L.
 *
 * Checks, first failure wins: the stream span, the output span, the result
 * slot (1); any overlap among stream buffer, output buffer and slot (3);
 * stream_bytes < 8 (2); version != 1, count outside 1 .. 16384, width not
 * 0, 1, 2, 4 or 8, count 1 with width != 0, stream_bytes != L (4, in that
 * order); indices_bytes < 8 * count (2); in the bit form a set bit above
 * the last gap (4); a decoded index above 2^32 - 1, or absolute-form entries
 * that do not rise strictly from `first` (5).
 *
 * Streams in a wider form than the encoder would choose decode normally.
 * On failure nothing is written, neither output bytes nor the slot. The
 * stream is never modified. */
IDD_API int32_t idd_decode(const uint8_t* stream, int64_t stream_bytes, void* indices, int64_t indices_bytes,
                           uint32_t* written_count);

#ifdef __cplusplus
}
#endif

#endif /* VORDA_INDEX_DELTA_H */
