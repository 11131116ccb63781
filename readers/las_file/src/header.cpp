/*
 * Reads a LAS file's header and its variable-length records into a Layout, or throws a Failure
 * naming the first rule broken. read_layout checks each field before anything depends on it:
 * signature, version, header size, format, scales, then the positions of VLRs, points and EVLRs
 * against the file size. Both record loops hand each record to take_record, which keeps the
 * coordinate system data and rejects compressed files. Later code relies on the result: the point
 * records lie wholly inside the file and the record length is never zero.
 */
#include "header.hpp"

#include <cmath>
#include <cstring>

#include "failure.hpp"

namespace vlf {
namespace {

constexpr uint8_t kSignature[4] = {'L', 'A', 'S', 'F'};
constexpr uint8_t kCompressedBits = 0xC0;  // bits 7 and 6 of the point format byte
constexpr char kProjectionUser[] = "LASF_Projection";
constexpr uint32_t kGeoKeyRecord = 34735;
constexpr uint32_t kWktRecord = 2112;
constexpr char kLazUser[] = "laszip encoded";
constexpr uint32_t kLazRecord = 22204;

using ull = unsigned long long;

// A text field of `n` bytes, up to its first NUL.
void copy_text(const uint8_t* p, size_t n, char* out) {
  // Without a NUL, k reaches n, so `out` must hold n + 1 bytes: 17 for a 16-byte user id.
  size_t k = 0;
  while (k < n && p[k]) ++k;
  std::memcpy(out, p, k);
  out[k] = '\0';
}

// Reads a record's data when it is one the reader uses: the GeoTIFF keys
// and the WKT, each of at most VLF_MAX_WKT_BYTES (an EVLR may claim up to
// the file's size; a longer one is left unread).
void take_record(const ByteSource& source, const std::string& name, const VlfRecordInfo& r, Layout& out) {
  // Tested before the other filters, so a compressed file is refused whatever the size of this
  // record.
  if (std::strcmp(r.user_id, kLazUser) == 0 && r.record_id == kLazRecord)
    fail(VLF_STATUS_COMPRESSED,
         "%s: compressed (LAZ) point data (a \"laszip encoded\" record); this reader reads "
         "uncompressed LAS only: decompress the file first",
         name.c_str());
  if (std::strcmp(r.user_id, kProjectionUser) != 0) return;
  // Checked before either resize, so a huge length in the file cannot become a huge allocation.
  if (r.data_bytes > VLF_MAX_WKT_BYTES) return;
  // The first record of a kind wins and duplicates are ignored. A record skipped for its size does
  // not set the flag, so a later one can still be taken.
  if (r.record_id == kGeoKeyRecord && !out.geotiff) {
    out.geotiff = true;
    out.geokeys.resize(static_cast<size_t>(r.data_bytes));
    if (!source.read(r.data_offset, out.geokeys.size(), out.geokeys.data()))
      fail(VLF_STATUS_IO, "%s: read failed at byte %llu (the GeoTIFF keys)", name.c_str(), (ull)r.data_offset);
  } else if (r.record_id == kWktRecord && !out.wkt) {
    out.wkt = true;
    out.wkt_text.resize(static_cast<size_t>(r.data_bytes));
    if (!source.read(r.data_offset, out.wkt_text.size(), reinterpret_cast<uint8_t*>(out.wkt_text.data())))
      fail(VLF_STATUS_IO, "%s: read failed at byte %llu (the WKT)", name.c_str(), (ull)r.data_offset);
    // The text ends at its first NUL; padding and anything after it are dropped.
    const size_t nul = out.wkt_text.find('\0');
    if (nul != std::string::npos) out.wkt_text.resize(nul);
  }
}

}  // namespace

Layout read_layout(const ByteSource& source, const std::string& name) {
  const char* file = name.c_str();
  const uint64_t size = source.size();
  uint8_t h[kHeaderBytes14] = {};
  // A short file fills only part of `h` and the rest stays zero. The size checks below keep those
  // zeros from being taken for fields.
  const size_t have = static_cast<size_t>(size < sizeof h ? size : sizeof h);
  if (!source.read(0, have, h)) fail(VLF_STATUS_IO, "%s: cannot read the file header", file);

  // 1. The signature.
  if (have < sizeof kSignature || std::memcmp(h, kSignature, sizeof kSignature) != 0)
    fail(VLF_STATUS_NOT_LAS, "%s: not a LAS file (no \"LASF\" signature)", file);
  // 26 bytes reach just past the two version bytes, at 24 and 25, which must be known before the
  // full header length is.
  if (have < 26) fail(VLF_STATUS_TRUNCATED, "%s: truncated: %llu bytes, too short for a LAS header", file, (ull)size);

  // 2. The version.
  Layout out;
  VlfInfo& info = out.info;
  info.version_major = h[24];
  info.version_minor = h[25];
  if (info.version_major != 1 || info.version_minor > 4)
    fail(VLF_STATUS_UNSUPPORTED, "%s: LAS version %u.%u; this reader reads versions 1.0 to 1.4", file,
         info.version_major, info.version_minor);

  // 3. A header as long as its version's, in the field and in the file.
  const uint64_t least = info.version_minor >= 4   ? kHeaderBytes14
                         : info.version_minor == 3 ? kHeaderBytes13
                                                   : kHeaderBytes10;
  if (size < least)
    fail(VLF_STATUS_TRUNCATED, "%s: truncated: %llu bytes, less than the %llu-byte header of LAS 1.%u", file, (ull)size,
         (ull)least, info.version_minor);
  const uint64_t header_size = load_le16(h + 94);
  // The header may be longer than its version needs, and the VLRs then start after the extra
  // bytes. A shorter one would put them on top of header fields.
  if (header_size < least)
    fail(VLF_STATUS_BAD_HEADER, "%s: header size %llu, less than the %llu bytes of LAS 1.%u", file, (ull)header_size,
         (ull)least, info.version_minor);

  // 4. Compression, then the point format and record length.
  const uint8_t format_byte = h[104];
  // Comes before the range check, so that a format byte of 131 (128 + 3) is reported as compressed
  // and not as an unknown format 131.
  if (format_byte & kCompressedBits)
    fail(VLF_STATUS_COMPRESSED,
         "%s: compressed (LAZ) point data (point format byte %u); this reader reads "
         "uncompressed LAS only: decompress the file first",
         file, format_byte);
  info.point_format = format_byte;
  if (info.point_format > kMaxFormat)
    fail(VLF_STATUS_UNSUPPORTED, "%s: point format %u; this reader reads formats 0 to 10", file, info.point_format);
  info.record_length = load_le16(h + 105);
  // kFormatBytes is indexed only after the format is known to be at most 10. Longer records are
  // accepted, as files may append extra bytes to each point; this check also keeps later divisions
  // by the length from dividing by zero.
  if (info.record_length < kFormatBytes[info.point_format])
    fail(VLF_STATUS_BAD_HEADER, "%s: point record length %u, less than the %u bytes of point format %u", file,
         info.record_length, kFormatBytes[info.point_format], info.point_format);

  // 5. Scale factors and offsets.
  for (int k = 0; k < 3; ++k) {
    info.scale[k] = load_le_double(h + 131 + 8 * k);
    info.offset[k] = load_le_double(h + 155 + 8 * k);
    // Bounds are stored in pairs per axis, maximum first: x at 179 and 187, y at 195 and 203, z at
    // 211 and 219. They are passed on without a check.
    info.max[k] = load_le_double(h + 179 + 16 * k);
    info.min[k] = load_le_double(h + 187 + 16 * k);
    if (!std::isfinite(info.scale[k]) || info.scale[k] == 0 || !std::isfinite(info.offset[k]))
      fail(VLF_STATUS_BAD_HEADER,
           "%s: %c scale factor %g and offset %g: the scale must be finite and non-zero, "
           "the offset finite",
           file, "xyz"[k], info.scale[k], info.offset[k]);
  }

  // Fields an older version does not define are reported as 0 instead of whatever bytes the file
  // has there.
  info.file_source_id = info.version_minor >= 1 ? load_le16(h + 4) : 0;
  info.global_encoding = info.version_minor >= 2 ? load_le16(h + 6) : 0;
  info.creation_day = load_le16(h + 90);
  info.creation_year = load_le16(h + 92);
  copy_text(h + 26, 32, info.system_identifier);
  copy_text(h + 58, 32, info.generating_software);
  info.point_offset = load_le32(h + 96);
  info.vlr_count = load_le32(h + 100);
  const uint64_t legacy_count = load_le32(h + 107);
  const uint64_t wide_count = info.version_minor >= 4 ? load_le64(h + 247) : 0;
  // A 1.4 file may leave its 64-bit count at zero and fill only the 32-bit one, so the older count
  // is the fallback.
  info.point_count = wide_count ? wide_count : legacy_count;
  const uint64_t evlr_start = info.version_minor >= 4 ? load_le64(h + 235) : 0;
  info.evlr_count = info.version_minor >= 4 ? load_le32(h + 243) : 0;

  // 6. The VLRs, between the header and the first point record.
  if (info.point_offset < header_size)
    fail(VLF_STATUS_BAD_HEADER, "%s: the point records start at byte %llu, inside the %llu-byte header", file,
         (ull)info.point_offset, (ull)header_size);
  if (info.point_offset > size)
    fail(VLF_STATUS_TRUNCATED, "%s: truncated: the point records start at byte %llu of a %llu-byte file", file,
         (ull)info.point_offset, (ull)size);
  // Added in 64 bits: two 32-bit counts could wrap to a small sum and pass.
  if (static_cast<uint64_t>(info.vlr_count) + info.evlr_count > VLF_MAX_RECORDS)
    fail(VLF_STATUS_BAD_HEADER, "%s: %u VLRs and %u EVLRs, more than the %u this reader takes", file, info.vlr_count,
         info.evlr_count, VLF_MAX_RECORDS);
  uint64_t at = header_size;
  for (uint32_t i = 0; i < info.vlr_count; ++i) {
    // `at` never exceeds point_offset: it starts at header_size, checked above, and each pass
    // proves the record fits before moving on. The subtraction therefore cannot wrap.
    if (info.point_offset - at < kVlrHeaderBytes)
      fail(VLF_STATUS_BAD_HEADER, "%s: VLR %u of %u (at byte %llu) runs into the point records at byte %llu", file, i,
           info.vlr_count, (ull)at, (ull)info.point_offset);
    uint8_t v[kVlrHeaderBytes];
    if (!source.read(at, sizeof v, v)) fail(VLF_STATUS_IO, "%s: read failed at byte %llu (a VLR)", file, (ull)at);
    VlfRecordInfo r{};
    r.data_offset = at + kVlrHeaderBytes;
    r.data_bytes = load_le16(v + 20);
    r.record_id = load_le16(v + 18);
    copy_text(v + 2, 16, r.user_id);
    copy_text(v + 22, 32, r.description);
    // The header fits, so data_offset is at most point_offset. Data that ends exactly where the
    // points start is allowed.
    if (info.point_offset - r.data_offset < r.data_bytes)
      fail(VLF_STATUS_BAD_HEADER,
           "%s: VLR %u of %u (%llu bytes of data at byte %llu) runs into the point records at "
           "byte %llu",
           file, i, info.vlr_count, (ull)r.data_bytes, (ull)r.data_offset, (ull)info.point_offset);
    take_record(source, name, r, out);
    out.records.push_back(r);
    at = r.data_offset + r.data_bytes;
  }

  // 7. The point records inside the file.
  const uint64_t room = size - info.point_offset;
  // Divides instead of multiplying, since a 64-bit count times the length could wrap. With 1000
  // bytes of room and 34-byte records, 29 points pass and 30 fail.
  if (info.point_count > room / info.record_length)
    fail(VLF_STATUS_TRUNCATED, "%s: truncated: %llu points of %u bytes at byte %llu need %s bytes, the file has %llu",
         file, (ull)info.point_count, info.record_length, (ull)info.point_offset,
         info.point_count > UINT64_MAX / info.record_length - info.point_offset
             ? "more than 2^64"
             : format("%llu", (ull)(info.point_offset + info.point_count * info.record_length)).c_str(),
         (ull)size);
  // Cannot overflow now: the check above bounds it by the file size.
  const uint64_t points_end = info.point_offset + info.point_count * info.record_length;

  // 8. The EVLRs, after the point records.
  if (info.evlr_count > 0 && evlr_start < points_end)
    fail(VLF_STATUS_BAD_HEADER, "%s: the EVLRs start at byte %llu, inside the point records (bytes %llu .. %llu)", file,
         (ull)evlr_start, (ull)info.point_offset, (ull)points_end);
  at = evlr_start;
  for (uint32_t i = 0; i < info.evlr_count; ++i) {
    // The start comes straight from the file and may lie past its end, so `at > size` is tested
    // first; otherwise size - at would wrap to a huge value.
    if (at > size || size - at < kEvlrHeaderBytes)
      fail(VLF_STATUS_TRUNCATED, "%s: truncated: EVLR %u of %u at byte %llu lies past the end of the file (%llu bytes)",
           file, i, info.evlr_count, (ull)at, (ull)size);
    uint8_t v[kEvlrHeaderBytes];
    if (!source.read(at, sizeof v, v)) fail(VLF_STATUS_IO, "%s: read failed at byte %llu (an EVLR)", file, (ull)at);
    VlfRecordInfo r{};
    r.data_offset = at + kEvlrHeaderBytes;
    r.data_bytes = load_le64(v + 20);
    r.record_id = load_le16(v + 18);
    r.extended = 1;
    copy_text(v + 2, 16, r.user_id);
    copy_text(v + 28, 32, r.description);
    // The length is a full 64-bit field. Comparing it with the bytes left avoids adding it to an
    // offset before it is known to fit.
    if (size - r.data_offset < r.data_bytes)
      fail(VLF_STATUS_TRUNCATED,
           "%s: truncated: EVLR %u of %u (%llu bytes of data at byte %llu) runs past the end of "
           "the file (%llu bytes)",
           file, i, info.evlr_count, (ull)r.data_bytes, (ull)r.data_offset, (ull)size);
    take_record(source, name, r, out);
    out.records.push_back(r);
    // EVLRs are taken as lying back to back, each starting where the previous data ends.
    at = r.data_offset + r.data_bytes;
  }
  return out;
}

}  // namespace vlf
