/* VordaE57PackNative: vets fixed 40-byte E57 scan records and packs the
 * acceptable ones into 29-byte raw point records, with per-call statistics.
 *
 * Records at the border
 * ---------------------
 * E57Record, 40 bytes, little-endian, records back to back (record i at byte
 * 40 * i), no alignment requirement:
 *
 *   byte  0  double  x                  finite unless the point is skipped
 *   byte  8  double  y                  finite unless skipped
 *   byte 16  double  z                  finite unless skipped
 *   byte 24  double  intensity          finite unless skipped; when valid a
 *                                       whole number from 0 to 255
 *   byte 32  uint8   red, green, blue   any value
 *   byte 35  uint8   colour_invalid     0 or 1
 *   byte 36  uint8   intensity_invalid  0 or 1
 *   byte 37  uint8   point_invalid      0 or 1; 1 skips the record
 *   byte 38  uint8[2] reserved          both 0
 *
 * RawPoint, 29 bytes, no gaps, no alignment (the record read by the split
 * and quantize library):
 *
 *   byte  0  double x, y, z     the input's bytes 0..23, copied bit for bit
 *   byte 24  uint8  red, green, blue   200, 200, 200 when colour_invalid is 1
 *   byte 27  uint8  intensity   0 when intensity_invalid is 1
 *   byte 28  uint8  extra       0
 *
 * E57PackStats, 64 bytes, little-endian: the bounding box of the points
 * packed by the call (minima +infinity, maxima -infinity when none) and the
 * counts consumed = packed + skipped. E57PackStats below is that layout as a
 * C struct (no padding); the library fills it with little-endian byte stores.
 *
 * Statuses
 * --------
 * voep_pack returns VOEP_STATUS_OK (0) when its arguments are valid, whatever
 * happened to the records, and VOEP_STATUS_BAD_ARGUMENT (1) otherwise. How far
 * packing got is told only by the statistics.
 *
 * Kernels
 * -------
 * voep_pack runs the widest kernel the processor and the operating system
 * allow (SSE2, two records at a time, AVX2, four, or AVX-512, eight), chosen
 * once, on the first call; every kernel gives the results of the plain rules. The
 * environment variable VORDA_KERNEL (scalar, sse2, avx2, avx512), read once,
 * narrows the choice; it is meant for tests.
 *
 * Threads and memory
 * ------------------
 * No state but the kernel choice (made once, safely from any thread), no
 * locks, no allocation. Calls on disjoint buffers may run on any threads at
 * once.
 */
#ifndef VORDA_E57_PACK_H
#define VORDA_E57_PACK_H

/* The Vorda release this header belongs to. All five headers of a release
 * carry the same numbers (the build refuses a header that differs), so a
 * host may include any of them and test the release at compile time. */
#define VORDA_VERSION_MAJOR 1
#define VORDA_VERSION_MINOR 0
#define VORDA_VERSION_PATCH 0
#define VORDA_VERSION "1.0.0"

#include <stdint.h>

#if defined(_WIN32)
#if defined(VORDA_E57_PACK_BUILD)
#define VOEP_API __declspec(dllexport)
#else
#define VOEP_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VOEP_API __attribute__((visibility("default")))
#else
#define VOEP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of voep_pack; pinned, never renumbered. */
#define VOEP_STATUS_OK 0
#define VOEP_STATUS_BAD_ARGUMENT 1

#define VOEP_ABI_VERSION 1
#define VOEP_RECORD_SIZE 40     /* bytes of an E57Record */
#define VOEP_RAW_POINT_SIZE 29  /* bytes of a RawPoint */
#define VOEP_STATS_SIZE 64      /* bytes of an E57PackStats */
#define VOEP_MAX_RECORDS 4096   /* largest record_count */
#define VOEP_MAX_CAPACITY 4096  /* largest capacity */
#define VOEP_INVALID_COLOUR 200 /* colour byte written for an invalid colour */

/* Bits of accept_mask: bit (colour_invalid + 2 * intensity_invalid) must be
 * set for a record that is not skipped. 15 accepts every combination. */
#define VOEP_ACCEPT_VALID 1u        /* colour valid, intensity valid */
#define VOEP_ACCEPT_NO_COLOUR 2u    /* colour invalid, intensity valid */
#define VOEP_ACCEPT_NO_INTENSITY 4u /* colour valid, intensity invalid */
#define VOEP_ACCEPT_NEITHER 8u      /* colour invalid, intensity invalid */
#define VOEP_ACCEPT_ALL 15u

/* The 40-byte input record, for hosts that build records as structs. Its
 * natural layout has no padding. */
typedef struct E57Record {
  double x;
  double y;
  double z;
  double intensity;
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t colour_invalid;
  uint8_t intensity_invalid;
  uint8_t point_invalid;
  uint8_t reserved[2];
} E57Record;

/* The 64-byte statistics record. */
typedef struct E57PackStats {
  double min_x, min_y, min_z;
  double max_x, max_y, max_z;
  int32_t consumed; /* input records packed or skipped */
  int32_t packed;   /* RawPoint records written */
  int32_t skipped;  /* records skipped because point_invalid was 1 */
  int32_t reserved; /* 0 */
} E57PackStats;

/* Compile-time proof that the structs match the byte layouts above. */
typedef char voep_e57_record_is_40_bytes[sizeof(E57Record) == VOEP_RECORD_SIZE ? 1 : -1];
typedef char voep_stats_is_64_bytes[sizeof(E57PackStats) == VOEP_STATS_SIZE ? 1 : -1];

/* Returns 1, the interface version. */
VOEP_API int32_t voep_abi_version(void);

/* Returns 40, the size of an E57Record. */
VOEP_API int32_t voep_point_size(void);

/* Returns 64, the size of an E57PackStats. */
VOEP_API int32_t voep_stats_size(void);

/* Packs up to record_count E57Records from `records` into RawPoints at
 * `points`, at most `capacity` of them, and describes the call in `stats`.
 *
 *   records       40 * record_count readable bytes (no length is passed)
 *   record_count  0 .. 4096
 *   points        points_bytes writable bytes
 *   points_bytes  at least 29 * capacity
 *   accept_mask   0 .. 15, see VOEP_ACCEPT_*
 *   capacity      1 .. 4096, the most RawPoints to write
 *   stats         64 writable bytes
 *
 * Status 1 when accept_mask > 15, capacity is outside 1..4096,
 * record_count > 4096, a pointer is null or points_bytes < 29 * capacity;
 * then nothing is written, not even `stats`.
 *
 * Otherwise status 0. The records are handled in order: skipped when
 * point_invalid is 1 (nothing else of it is tested), packed when acceptable.
 * Packing stops before the first record that breaks a rule (a flag above 1, a
 * non-zero reserved byte, a non-finite x, y, z or intensity, a combination
 * that accept_mask refuses, or a valid intensity outside 0..255 or not whole)
 * and when `capacity` points have been written, before the next record is
 * looked at. `stats` then tells where: a rejected record is counted nowhere,
 * so its position is stats->consumed.
 *
 *   consumed == record_count                 every record packed or skipped
 *   consumed <  record_count, packed == cap  output full
 *   consumed <  record_count, packed <  cap  record `consumed` was rejected
 *
 * Only the first 29 * packed bytes of `points` are written. The buffers must
 * not overlap one another.
 */
VOEP_API int32_t voep_pack(const uint8_t* records, uint32_t record_count, uint8_t* points, int32_t points_bytes,
                           uint32_t accept_mask, int32_t capacity, E57PackStats* stats);

#ifdef __cplusplus
}
#endif

#endif /* VORDA_E57_PACK_H */
