/* VordaIndex32Native: converts an array of indices in place between its
 * expanded form (one unsigned 64-bit little-endian integer per index) and its
 * compact form (one unsigned 32-bit little-endian integer per index).
 *
 * Layout
 *   Expanded: index i occupies bytes 8i .. 8i+7 of the buffer.
 *   Compact:  index i occupies bytes 4i .. 4i+3, i.e. the first half of the
 *             bytes the expanded array occupies.
 *   Neither form needs any alignment. The buffer must be large enough for the
 *   expanded array (8 * count bytes) in both directions; a longer buffer is
 *   accepted and its bytes from 8 * count on are never read or written.
 *
 * Statuses
 *   Every conversion export returns one of the id32_status values below. The
 *   numbers are fixed and belong to this library alone (codes 2 and 3 mean
 *   something else in the index delta codec).
 *
 * Argument checks, the same in all four conversion exports, in this order;
 * the first that fails decides the status:
 *   1. indices_bytes < 0, count >= 2^60, or indices_bytes < 8 * count:
 *      ID32_STATUS_BAD_LENGTH. (So a null pointer with a too-short length
 *      reports the length, not the null.)
 *   2. indices is null while count != 0: ID32_STATUS_NULL_INDICES. A null
 *      pointer with count 0 passes, whatever indices_bytes is.
 *   3. indices + indices_bytes would reach or pass 2^64 (the span wraps the
 *      address space): ID32_STATUS_BAD_LENGTH, also when count is 0.
 *   4. count == 0: ID32_STATUS_OK; nothing is read or written.
 *   A failed check returns before the buffer is read.
 *
 * Scalar and vector
 *   The _scalar and _sse2 export of each direction take the same arguments and
 *   give the same status and leave the same bytes for every input; the host
 *   picks one. The _sse2 exports run the widest kernel the processor and the
 *   operating system allow (SSE2, AVX2 or AVX-512), chosen once, on the
 *   first call. A build for a processor without SSE2 (aarch64, for one)
 *   makes them run the scalar code, so a host may call either everywhere.
 *   The environment variable VORDA_KERNEL (scalar, sse2, avx2, avx512), read
 *   once, narrows the choice; it is meant for tests.
 *
 * Threads
 *   No global state but the kernel choice (made once, safely from any
 *   thread), no locks, no allocation. Calls on disjoint buffers may run at
 *   the same time on any threads; two calls on one buffer must not overlap
 *   in time.
 */
#ifndef VORDA_INDEX32_H
#define VORDA_INDEX32_H

/* The Vorda release this header belongs to. All five headers of a release
 * carry the same numbers (the build refuses a header that differs), so a
 * host may include any of them and test the release at compile time. */
#define VORDA_VERSION_MAJOR 1
#define VORDA_VERSION_MINOR 0
#define VORDA_VERSION_PATCH 0
#define VORDA_VERSION "1.0.0"

#include <stdint.h>

#if defined(_WIN32)
#if defined(VORDA_INDEX32_BUILD)
#define ID32_API __declspec(dllexport)
#else
#define ID32_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ID32_API __attribute__((visibility("default")))
#else
#define ID32_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of the conversion exports. */
enum id32_status {
  ID32_STATUS_OK = 0,           /* success, also when count is 0 */
  ID32_STATUS_NULL_INDICES = 1, /* indices is null while count is not 0 */
  ID32_STATUS_BAD_LENGTH = 2,   /* negative length, count >= 2^60, length
                                   below 8 * count, or a span that wraps */
  ID32_STATUS_TOO_WIDE = 3      /* packing only: an index exceeds 2^32 - 1 */
};

/* Interface version of the library: 1. */
ID32_API int32_t id32_abi_version(void);

/* Bytes of one index in the expanded form: 8. */
ID32_API int32_t id32_expanded_bytes(void);

/* Bytes of one index in the compact form: 4. */
ID32_API int32_t id32_compact_bytes(void);

/* Packing, expanded to compact.
 *   indices        the buffer, holding count expanded indices; rewritten in place
 *   indices_bytes  its length in bytes; at least 8 * count
 *   count          number of indices
 * Reads every index before it writes anything. If any index exceeds
 * 2^32 - 1 it returns ID32_STATUS_TOO_WIDE and the buffer is left exactly as
 * it was. On success bytes 0 .. 4*count-1 hold the compact array and bytes
 * 4*count .. 8*count-1 keep the values they had before the call.
 * Any non-zero status leaves the buffer unchanged. */
ID32_API int32_t id32_pack_scalar(void* indices, int64_t indices_bytes, uint64_t count);
ID32_API int32_t id32_pack_sse2(void* indices, int64_t indices_bytes, uint64_t count);

/* Unpacking, compact to expanded.
 *   indices        the buffer, holding count compact indices in its first
 *                  4 * count bytes; rewritten in place
 *   indices_bytes  its length in bytes; at least 8 * count (room for the
 *                  expanded array)
 *   count          number of indices
 * Cannot fail on the values: on success bytes 0 .. 8*count-1 hold the
 * expanded array, every upper half zero whatever bytes 4*count .. 8*count-1
 * held before. Any non-zero status leaves the buffer unchanged. */
ID32_API int32_t id32_unpack_scalar(void* indices, int64_t indices_bytes, uint64_t count);
ID32_API int32_t id32_unpack_sse2(void* indices, int64_t indices_bytes, uint64_t count);

#ifdef __cplusplus
}
#endif

#endif /* VORDA_INDEX32_H */
