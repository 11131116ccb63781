/* VordaLasFile: a streaming reader of LAS point-cloud files for hosts. It
 * turns the point records of a file into 40-byte E57Records, the input of
 * voep_pack, batch by batch, without holding the file in memory, and lets
 * several threads read disjoint ranges of one file at once.
 *
 * This is a host-side helper that ships beside the example host and the
 * Python package; it is not one of the five point libraries and shares no
 * code with them.
 *
 * What it reads
 * -------------
 * LAS versions 1.0 to 1.4, uncompressed point formats 0 to 10, with the
 * record length the header gives (extra bytes after a format's fields are
 * read past). The public header is checked in this order, and the first
 * fault found is reported:
 *
 *   1. the signature "LASF" (VLF_STATUS_NOT_LAS);
 *   2. version 1.0 .. 1.4;
 *   3. a file and a header size field at least as long as the version's
 *      header (227 bytes for 1.0-1.2, 235 for 1.3, 375 for 1.4);
 *   4. compression: a point format byte with bit 7 or 6 set is compressed
 *      (LAZ) data, refused with VLF_STATUS_COMPRESSED and a message saying
 *      so; then the point format 0 .. 10 and a record length at least its
 *      size;
 *   5. finite, non-zero scale factors and finite offsets;
 *   6. the variable-length records (VLRs): the point records start after
 *      the header and inside the file, and each VLR lies between the two
 *      (a "laszip encoded" VLR is compressed data too);
 *   7. the point records: offset + count * record length inside the file;
 *   8. the extended records (EVLRs, 1.4): after the point records and
 *      inside the file.
 * Every count, offset and length is checked against the file size before
 * it is used; at most 65536 VLRs and EVLRs together are taken, and a WKT or
 * GeoTIFF key record longer than VLF_MAX_WKT_BYTES is not read.
 *
 * Point count: a 1.4 header's 64-bit count when it is non-zero, else the
 * 32-bit legacy count.
 *
 * The header's bounds (VlfInfo.min, max) are the file's claim, for a host
 * to plan with; nothing checks them against the points, so a host must
 * verify them (voep_pack's statistics give the true box).
 *
 * Output records
 * --------------
 * E57Record, 40 bytes, little-endian, back to back (the layout voep_pack
 * reads):
 *
 *   byte  0  double  x, y, z          the stored integer times the scale
 *                                     factor plus the offset, in doubles
 *   byte 24  double  intensity        0..255 by the depth rule below
 *   byte 32  uint8   red, green, blue 0..255 by the depth rule below; 0 for
 *                                     formats without colour (0, 1, 4, 6, 9)
 *   byte 35  uint8   colour_invalid   1 for formats without colour, else 0
 *   byte 36  uint8   intensity_invalid 0 (every format has an intensity)
 *   byte 37  uint8   point_invalid    1 when the point's withheld flag is
 *                                     set (a deleted point), else 0
 *   byte 38  uint8[2] reserved        0
 *
 * Other attributes (returns, classification, scan angle, user data, point
 * source, GPS time, near infrared, wave packets, extra bytes) are read past.
 *
 * Depth rule for colour and intensity: a 16-bit value keeps its high byte
 * (v >> 8), so 65535 and 65280 both give 255. Many writers store 8-bit
 * colours in the 16-bit fields, values 0..255; such a file is read as
 * 8-bit, each value as it is. vlf_open decides once per file by a pre-scan:
 * colours are 8-bit when no red, green or blue value of any point exceeds
 * 255, else 16-bit; intensity is decided the same way on its own. The scan
 * stops at the first point that settles both as 16-bit, so a file of true
 * 16-bit values costs a few records; a file of 8-bit values is read through
 * once (VLF_OPEN_COLOUR_8BIT or VLF_OPEN_COLOUR_16BIT skip the scan). In
 * 8-bit mode a value above 255 reads as 255. VlfInfo.colour_depth and
 * intensity_depth tell what was decided.
 *
 * Coordinate reference system
 * ---------------------------
 * From the GeoTIFF keys (record "LASF_Projection" 34735: the code of
 * ProjectedCSTypeGeoKey 3072, else of GeographicTypeGeoKey 2048; 0 and the
 * user-defined 32767 count as none) or from the OGC WKT record
 * ("LASF_Projection" 2112, in a VLR or an EVLR). When the header's global
 * encoding marks the CRS as WKT (bit 4), the WKT is looked at first, else
 * the GeoTIFF keys; the other is the fallback. A WKT is identified as an
 * EPSG code with PROJ (from its search path: PROJ_DATA, else its built-in
 * folder): the code the WKT itself names, else the single best EPSG match
 * that PROJ finds equivalent (confidence 70 or more), else for a compound
 * system the same for its horizontal part. VlfInfo.epsg is 0 when no code
 * was found: a host then needs one from its user. The WKT text is
 * available through vlf_wkt.
 *
 * Statuses
 * --------
 * Every export that can fail returns one of the VLF_STATUS_* numbers below
 * (pinned, never renumbered) with a one-line message that names the file
 * and what was wrong.
 *
 * Threads and memory
 * ------------------
 * vlf_info, vlf_record, vlf_wkt, vlf_read_range and vlf_bytes_read may be
 * called on one reader from any number of threads at once (vlf_read_range
 * reads with positioned reads and writes its message to the caller's
 * buffer). vlf_read and vlf_message use the reader's cursor and message:
 * one thread at a time, and not during vlf_close. A reader holds its header,
 * the record directory and the WKT; a read holds at most 256 KiB of file
 * bytes besides the caller's records. The file is opened without blocking
 * and must be a regular file (a FIFO or a device is refused). On Windows
 * it is opened by its UTF-16 name, sharing read, write and delete access:
 * programs that write, rename or delete it are not locked out, and one
 * that holds it open sharing nothing makes vlf_open fail with a message
 * saying so.
 */
#ifndef VORDA_LAS_FILE_H
#define VORDA_LAS_FILE_H

/* The Vorda release this header belongs to, the same numbers as in the five
 * libraries' headers (the build refuses a header that differs). */
#define VORDA_VERSION_MAJOR 1
#define VORDA_VERSION_MINOR 0
#define VORDA_VERSION_PATCH 0
#define VORDA_VERSION "1.0.0"

#include <stdint.h>

#if defined(_WIN32)
#if defined(VORDA_LAS_FILE_BUILD)
#define VLF_API __declspec(dllexport)
#else
#define VLF_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VLF_API __attribute__((visibility("default")))
#else
#define VLF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses; pinned, never renumbered. */
#define VLF_STATUS_OK 0
#define VLF_STATUS_BAD_ARGUMENT 1 /* a null pointer, a range or count out of bounds, a short buffer, unknown flags */
#define VLF_STATUS_IO 2           /* the file cannot be opened or read, is not a regular file, or shrank */
#define VLF_STATUS_NOT_LAS 3      /* no "LASF" signature */
#define VLF_STATUS_UNSUPPORTED 4  /* a version other than 1.0 .. 1.4, or a point format above 10 */
#define VLF_STATUS_COMPRESSED 5   /* compressed (LAZ) point data */
#define VLF_STATUS_TRUNCATED 6    /* the file is shorter than its header, records or points need */
#define VLF_STATUS_BAD_HEADER 7   /* a header or record that disagrees with itself or the file */
#define VLF_STATUS_NO_MEMORY 8

#define VLF_ABI_VERSION 1
#define VLF_RECORD_SIZE 40        /* bytes of an E57Record */
#define VLF_INFO_SIZE 304         /* bytes of a VlfInfo */
#define VLF_RECORD_INFO_SIZE 88   /* bytes of a VlfRecordInfo */
#define VLF_MAX_CAPACITY 1048576  /* most records one read call writes */
#define VLF_MAX_RECORDS 65536     /* most VLRs and EVLRs a file may have */
#define VLF_MAX_WKT_BYTES 1048576 /* a longer WKT or GeoTIFF key record is ignored */

/* Flags of vlf_open and vlf_open_memory. */
#define VLF_OPEN_COLOUR_8BIT 0x1u  /* colour and intensity are 8-bit: no pre-scan */
#define VLF_OPEN_COLOUR_16BIT 0x2u /* colour and intensity are 16-bit: no pre-scan */
#define VLF_OPEN_NO_PROJ 0x4u      /* do not identify a WKT with PROJ (epsg stays 0 for WKT files) */

/* Where VlfInfo.epsg came from. */
#define VLF_CRS_NONE 0
#define VLF_CRS_GEOTIFF 1
#define VLF_CRS_WKT 2

typedef struct VlfReader VlfReader; /* opaque */

/* The public header, as read and decided by vlf_open; 304 bytes, no
 * padding. */
typedef struct VlfInfo {
  uint64_t point_count;         /* point records in the file */
  uint64_t point_offset;        /* byte offset of the first point record */
  double scale[3];              /* x, y, z scale factors */
  double offset[3];             /* x, y, z offsets */
  double min[3];                /* the header's bounds: the file's claim, unverified */
  double max[3];                /* (x, y, z each) */
  uint32_t version_major;       /* 1 */
  uint32_t version_minor;       /* 0 .. 4 */
  uint32_t point_format;        /* 0 .. 10 */
  uint32_t record_length;       /* bytes of a point record, extra bytes included */
  uint32_t vlr_count;           /* VLRs */
  uint32_t evlr_count;          /* EVLRs (1.4) */
  uint32_t global_encoding;     /* the header's bits (0 for 1.0 and 1.1) */
  uint32_t file_source_id;      /* 0 for 1.0 */
  uint32_t creation_day;        /* day of the year, as stored */
  uint32_t creation_year;       /* as stored */
  int32_t epsg;                 /* the EPSG code of the CRS, 0 when unknown */
  uint32_t crs_source;          /* VLF_CRS_*: where epsg came from */
  uint32_t wkt_bytes;           /* length of the WKT (vlf_wkt), 0 when none */
  uint32_t colour_depth;        /* 8 or 16 as decided; 0 for formats without colour */
  uint32_t intensity_depth;     /* 8 or 16 as decided */
  uint32_t reserved;            /* 0 */
  char system_identifier[64];   /* as stored (32 bytes), NUL-terminated */
  char generating_software[64]; /* as stored (32 bytes), NUL-terminated */
} VlfInfo;

/* One VLR or EVLR of the file; 88 bytes, no padding. */
typedef struct VlfRecordInfo {
  uint64_t data_offset; /* byte offset of the record's data in the file */
  uint64_t data_bytes;  /* length of its data */
  uint32_t record_id;
  uint32_t extended;    /* 1 for an EVLR, 0 for a VLR */
  char user_id[24];     /* as stored (16 bytes), NUL-terminated */
  char description[40]; /* as stored (32 bytes), NUL-terminated */
} VlfRecordInfo;

typedef char vlf_info_is_304_bytes[sizeof(VlfInfo) == VLF_INFO_SIZE ? 1 : -1];
typedef char vlf_record_info_is_88_bytes[sizeof(VlfRecordInfo) == VLF_RECORD_INFO_SIZE ? 1 : -1];

/* Returns 1, the interface version. */
VLF_API int32_t vlf_abi_version(void);

/* Returns 40, the size of an E57Record. */
VLF_API int32_t vlf_record_size(void);

/* Returns 304, the size of a VlfInfo. */
VLF_API int32_t vlf_info_size(void);

/* Returns 88, the size of a VlfRecordInfo. */
VLF_API int32_t vlf_record_info_size(void);

/* Opens the regular file at `path` (UTF-8) without blocking, checks its
 * header and records as listed above, identifies its CRS and decides the
 * colour and intensity depth (`flags`: VLF_OPEN_* bits, 0 for the
 * defaults). On success *reader is a new reader (free it with vlf_close),
 * positioned at the first point. On failure *reader is null and the reason
 * is written to `message` (message_bytes long, NUL-terminated, cut to fit;
 * message may be null when message_bytes is 0). */
VLF_API int32_t vlf_open(const char* path, uint32_t flags, VlfReader** reader, char* message, int32_t message_bytes);

/* As vlf_open over `size` bytes in memory; `name` stands for the file in
 * messages. The bytes are not copied: they must stay unchanged until
 * vlf_close. */
VLF_API int32_t vlf_open_memory(const uint8_t* data, uint64_t size, const char* name, uint32_t flags,
                                VlfReader** reader, char* message, int32_t message_bytes);

/* Frees the reader and closes its file. A null reader is ignored. */
VLF_API void vlf_close(VlfReader* reader);

/* Writes the file's header facts to `info`. */
VLF_API int32_t vlf_info(const VlfReader* reader, VlfInfo* info);

/* Writes the description of record `index` to `record`: the VLRs first, in
 * file order (0 .. vlr_count - 1), then the EVLRs. */
VLF_API int32_t vlf_record(const VlfReader* reader, uint32_t index, VlfRecordInfo* record);

/* Copies the WKT of the file's CRS ("" when it has none) to `text`,
 * NUL-terminated and cut to text_bytes; returns its whole length (-1 for a
 * null reader). */
VLF_API int32_t vlf_wkt(const VlfReader* reader, char* text, int32_t text_bytes);

/* Decodes the next records from the reader's cursor into `records`, at most
 * `capacity` (1 .. VLF_MAX_CAPACITY) of them; records_bytes must be at
 * least 40 * capacity. *count receives the number written, 0 once every
 * point was read. On a failure *count is 0, the cursor stays where it was
 * and the records of the call are not to be used. */
VLF_API int32_t vlf_read(VlfReader* reader, uint8_t* records, int64_t records_bytes, int32_t capacity, int32_t* count);

/* Decodes points first .. first + count - 1 (count 1 .. VLF_MAX_CAPACITY,
 * the range inside point_count) into `records` (at least 40 * count bytes).
 * Leaves the cursor alone; safe from several threads at once on one reader.
 * A failure's message goes to `message` as in vlf_open. */
VLF_API int32_t vlf_read_range(const VlfReader* reader, uint64_t first, int32_t count, uint8_t* records,
                               int64_t records_bytes, char* message, int32_t message_bytes);

/* Copies the message of the reader's last failure in vlf_read ("" when
 * none) to `text`, NUL-terminated and cut to text_bytes; returns the length
 * of the whole message (-1 for a null reader). */
VLF_API int32_t vlf_message(const VlfReader* reader, char* text, int32_t text_bytes);

/* Point-record bytes read so far by every read and the pre-scan: for a host
 * that shows a read rate. */
VLF_API uint64_t vlf_bytes_read(const VlfReader* reader);

#ifdef __cplusplus
}
#endif

#endif /* VORDA_LAS_FILE_H */
