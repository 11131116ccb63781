/* VordaE57File: a streaming reader of ASTM E57 files for hosts. It turns the
 * point scans of a file into 40-byte E57Records, the input of voep_pack,
 * chunk by chunk, without holding a file or a scan in memory.
 *
 * This is a host-side helper that ships beside the example host and the
 * Python package; it is not one of the five point libraries and shares no
 * code with them.
 *
 * What it reads
 * -------------
 * The file header (signature "ASTM-E57", version 1.0, page size 1024), the
 * XML section, and the compressed-vector section of each scan in
 * e57Root/data3D. Every 1024-byte page is checked against its CRC-32C as it
 * is read. The bit-pack codec is the only codec: Integer and ScaledInteger
 * fields of any width 0..64 and Float fields in single or double precision;
 * String fields are read past. A scan whose recordCount is 0 reads as empty
 * (its section, when it names one, need hold no packets).
 *
 * Output records
 * --------------
 * E57Record, 40 bytes, little-endian, back to back (the layout voep_pack
 * reads):
 *
 *   byte  0  double  x, y, z         in the file's coordinate system (the
 *                                    scan's pose applied; spherical
 *                                    coordinates converted to cartesian)
 *   byte 24  double  intensity       a whole number 0..255, scaled from the
 *                                    scan's intensityLimits (else the field's
 *                                    own range); 0 when invalid or absent
 *   byte 32  uint8   red, green, blue  scaled from colorLimits (else the
 *                                    field's range) to 0..255; 0 when absent
 *   byte 35  uint8   colour_invalid  1 when isColorInvalid is non-zero or
 *                                    the scan has no colour
 *   byte 36  uint8   intensity_invalid  1 when isIntensityInvalid is non-zero
 *                                    or the scan has no intensity
 *   byte 37  uint8   point_invalid   1 when cartesianInvalidState (or
 *                                    sphericalInvalidState) is non-zero
 *   byte 38  uint8[2] reserved       0
 *
 * Scaling to 0..255: whole-number limits of 256 values or more keep their
 * top eight bits, floor((v - lo) * 256 / (hi - lo + 1)), so 16-bit colours
 * (and 65280, the LAS form of 255) come out as their high byte; other limits
 * map linearly, round((v - lo) * 255 / (hi - lo)). Results are clamped to
 * 0..255, and a value that is not a number counts as invalid. A Float field
 * without limits is
 * taken to run from 0 to 1. Other fields (row and column indices, return
 * indices, time stamps, extensions such as normals) are read past.
 *
 * Statuses
 * --------
 * Every export that can fail returns one of the VEF_STATUS_* numbers below
 * (pinned, never renumbered) and keeps a one-line message that names the
 * file and what was wrong (vef_message). A failed vef_read leaves the scan
 * failed: later reads of it return the same status; vef_begin_scan may start
 * another scan.
 *
 * Threads and memory
 * ------------------
 * A reader belongs to one thread at a time; distinct readers may be used on
 * any threads at once. A reader holds the file's scan descriptions and, while
 * a scan is read, about one packet (at most 64 KiB) per prototype field. The
 * XML section is read as a stream, keeping only what the scans need.
 *
 * Limits
 * ------
 * Refused with VEF_STATUS_UNSUPPORTED: more than 65536 scans, more than
 * 16777216 elements in the XML section, more than 1024 fields in a
 * prototype, or a scan whose kept description (name, guid, pose, limits,
 * points) holds more than 4096 elements or 16 MiB. Refused with
 * VEF_STATUS_BAD_SECTION: bytestreams so far out of step that more than
 * 4194304 packet pieces wait to be read.
 */
#ifndef VORDA_E57_FILE_H
#define VORDA_E57_FILE_H

/* The Vorda release this header belongs to, the same numbers as in the five
 * libraries' headers (the build refuses a header that differs). */
#define VORDA_VERSION_MAJOR 1
#define VORDA_VERSION_MINOR 0
#define VORDA_VERSION_PATCH 0
#define VORDA_VERSION "1.0.0"

#include <stdint.h>

#if defined(_WIN32)
#if defined(VORDA_E57_FILE_BUILD)
#define VEF_API __declspec(dllexport)
#else
#define VEF_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VEF_API __attribute__((visibility("default")))
#else
#define VEF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses; pinned, never renumbered. */
#define VEF_STATUS_OK 0
#define VEF_STATUS_BAD_ARGUMENT 1 /* a null pointer, a scan number out of range, a short buffer */
#define VEF_STATUS_IO 2           /* the file cannot be opened or read */
#define VEF_STATUS_NOT_E57 3      /* no E57 signature, or a version or page size other than 1.0 / 1024 */
#define VEF_STATUS_CHECKSUM 4     /* a page's CRC-32C does not match */
#define VEF_STATUS_TRUNCATED 5    /* the file is shorter than its header or a section says */
#define VEF_STATUS_BAD_XML 6      /* malformed XML, or XML that lacks what a scan needs */
#define VEF_STATUS_BAD_SECTION 7  /* a binary section that disagrees with itself or the XML */
#define VEF_STATUS_UNSUPPORTED 8  /* a field type or codec this reader does not decode */
#define VEF_STATUS_NO_MEMORY 9

#define VEF_ABI_VERSION 1
#define VEF_RECORD_SIZE 40     /* bytes of an E57Record */
#define VEF_SCAN_INFO_SIZE 520 /* bytes of a VefScanInfo */
#define VEF_NAME_BYTES 256
#define VEF_GUID_BYTES 128

/* Bits of VefScanInfo.fields: what the scan's prototype holds. */
#define VEF_FIELD_CARTESIAN 0x001u         /* cartesianX, Y, Z */
#define VEF_FIELD_SPHERICAL 0x002u         /* sphericalRange, Azimuth, Elevation */
#define VEF_FIELD_CARTESIAN_INVALID 0x004u /* cartesianInvalidState */
#define VEF_FIELD_SPHERICAL_INVALID 0x008u /* sphericalInvalidState */
#define VEF_FIELD_INTENSITY 0x010u
#define VEF_FIELD_INTENSITY_INVALID 0x020u /* isIntensityInvalid */
#define VEF_FIELD_COLOUR 0x040u            /* colorRed, Green, Blue */
#define VEF_FIELD_COLOUR_INVALID 0x080u    /* isColorInvalid */
#define VEF_FIELD_POSE 0x100u              /* the scan has a pose */
#define VEF_FIELD_INTENSITY_LIMITS 0x200u  /* intensityLimits in the XML */
#define VEF_FIELD_COLOUR_LIMITS 0x400u     /* colorLimits in the XML */

typedef struct VefReader VefReader; /* opaque */

/* What the XML says about one scan, 520 bytes, no padding. */
typedef struct VefScanInfo {
  uint64_t record_count;      /* recordCount of its points */
  double rotation[4];         /* pose quaternion w, x, y, z (1 0 0 0 without a pose) */
  double translation[3];      /* pose translation x, y, z (0 without a pose) */
  double intensity_limits[2]; /* minimum, maximum used to scale intensity */
  double colour_limits[6];    /* red min, max, green min, max, blue min, max */
  uint32_t fields;            /* VEF_FIELD_* bits */
  uint32_t field_count;       /* prototype fields, those read past included */
  char name[VEF_NAME_BYTES];  /* "name", NUL-terminated, cut at 255 bytes; empty when absent */
  char guid[VEF_GUID_BYTES];  /* "guid", NUL-terminated, cut at 127 bytes */
} VefScanInfo;

typedef char vef_scan_info_is_520_bytes[sizeof(VefScanInfo) == VEF_SCAN_INFO_SIZE ? 1 : -1];

/* Returns 1, the interface version. */
VEF_API int32_t vef_abi_version(void);

/* Returns 40, the size of an E57Record. */
VEF_API int32_t vef_record_size(void);

/* Returns 520, the size of a VefScanInfo. */
VEF_API int32_t vef_scan_info_size(void);

/* Opens the file at `path` (UTF-8), checks its header and first page, reads
 * and checks the XML section and describes its scans. On success *reader is
 * a new reader (free it with vef_close). On failure *reader is null and the
 * reason is written to `message` (message_bytes long, NUL-terminated, cut to
 * fit; message may be null when message_bytes is 0). Anything but a regular
 * file (a FIFO, a device, a folder) is refused with VEF_STATUS_IO, without
 * waiting on it. */
VEF_API int32_t vef_open(const char* path, VefReader** reader, char* message, int32_t message_bytes);

/* As vef_open over `size` bytes in memory; `name` stands for the file in
 * messages. The bytes are not copied: they must stay unchanged until
 * vef_close. */
VEF_API int32_t vef_open_memory(const uint8_t* data, uint64_t size, const char* name, VefReader** reader, char* message,
                                int32_t message_bytes);

/* Frees the reader and closes its file. A null reader is ignored. */
VEF_API void vef_close(VefReader* reader);

/* Number of scans in e57Root/data3D (0 when there are none); -1 for a null
 * reader. */
VEF_API int32_t vef_scan_count(const VefReader* reader);

/* Writes the description of scan `scan` (0 .. count - 1) to `info`. */
VEF_API int32_t vef_scan_info(const VefReader* reader, int32_t scan, VefScanInfo* info);

/* Starts reading scan `scan` from its first record; checks its
 * compressed-vector section header. Any scan may be begun at any time, again
 * or out of order. */
VEF_API int32_t vef_begin_scan(VefReader* reader, int32_t scan);

/* Decodes the next records of the scan begun last into `records`, at most
 * `capacity` (1 .. 1048576) of them; records_bytes must be at least
 * 40 * capacity. *count receives the number written, 0 once the scan is
 * done. Status VEF_STATUS_BAD_ARGUMENT when no scan was begun. On a failure
 * *count is 0 and the records of the failed call are not to be used. */
VEF_API int32_t vef_read(VefReader* reader, uint8_t* records, int64_t records_bytes, int32_t capacity, int32_t* count);

/* Copies the message of the reader's last failure ("" when none) to `text`,
 * NUL-terminated and cut to text_bytes; returns the length of the whole
 * message. */
VEF_API int32_t vef_message(const VefReader* reader, char* text, int32_t text_bytes);

/* Bytes of the file read so far (pages read again count again): for a host
 * that shows a read rate. */
VEF_API uint64_t vef_bytes_read(const VefReader* reader);

#ifdef __cplusplus
}
#endif

#endif /* VORDA_E57_FILE_H */
