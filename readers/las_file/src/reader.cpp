// The exports: thin C functions over the reader, each catching every
// exception so none leaves the library.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "crs.hpp"
#include "decode.hpp"
#include "failure.hpp"
#include "header.hpp"
#include "source.hpp"
#include "vorda/las_file.h"

// One open file. The source, layout and points are settled by open_source; afterwards only the
// cursor, message and byte counter change. Sequential reads move the cursor, range reads leave it
// alone.
struct VlfReader {
  std::unique_ptr<vlf::ByteSource> source;
  std::string name;
  vlf::Layout layout;
  vlf::PointLayout points;
  uint64_t cursor = 0;  // the next point of vlf_read
  std::string message;  // of the last vlf_read failure
  // Mutable and atomic because range reads take a const reader and still count what they read.
  mutable std::atomic<uint64_t> bytes_read{0};
};

namespace vlf {
namespace {

using ull = unsigned long long;

// A flag outside this set is refused at open instead of being ignored.
constexpr uint32_t kKnownFlags = VLF_OPEN_COLOUR_8BIT | VLF_OPEN_COLOUR_16BIT | VLF_OPEN_NO_PROJ;
constexpr uint32_t kGlobalWkt = 1u << 4;  // global encoding: the CRS is given as WKT
// File bytes a read handles at a time: a piece and its records stay in the
// core's second-level cache between the read and the decoding.
constexpr size_t kPieceBytes = 256 * 1024;

// Whole records per piece: 7710 at 34 bytes each. read_layout has ensured that the length is not
// zero.
size_t piece_points(const PointLayout& l) { return std::max<size_t>(1, kPieceBytes / l.record_length); }

// Decodes points [first, first + count) into `out`. A file's bytes are read
// into the tail of the output when a record is no longer than an
// E57Record, so no buffer is needed; longer records pass through one piece
// of scratch.
void read_points(const VlfReader& r, uint64_t first, size_t count, uint8_t* out) {
  const PointLayout& l = r.points;
  const uint64_t at = r.layout.info.point_offset + first * l.record_length;
  // A source with its bytes in memory is decoded straight from there, with no pieces and no
  // scratch.
  if (const uint8_t* view = r.source->view()) {
    decode(l, view + at, count, out);
    r.bytes_read += count * l.record_length;
    return;
  }
  const size_t piece = piece_points(l);
  std::vector<uint8_t> scratch;
  // A record longer than 40 bytes would not fit the output space, so it needs a buffer of its own.
  // An empty scratch is what selects the in-place path below.
  if (l.record_length > kRecordBytes) scratch.resize(std::min(piece, count) * l.record_length);
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(piece, count - done);
    uint8_t* o = out + done * kRecordBytes;
    // The input is placed so that its end meets the end of the output. For 100 records of 34 bytes
    // it starts 600 bytes in: the first output fills bytes 0 to 39, and the last fills 3960 to
    // 3999 over its own record at 3966, already loaded by then. Placed at the front, the first
    // output would overwrite the second record.
    uint8_t* in = scratch.empty() ? o + (kRecordBytes - l.record_length) * n : scratch.data();
    const uint64_t offset = at + done * l.record_length;
    // Earlier pieces are already decoded into `out` when this throws, so after a failure its
    // contents are not to be used.
    if (!r.source->read(offset, n * l.record_length, in))
      fail(VLF_STATUS_IO, "%s: read failed at byte %llu (points %llu .. %llu): the file shrank or cannot be read",
           r.name.c_str(), (ull)offset, (ull)(first + done), (ull)(first + done + n - 1));
    decode(l, in, n, o);
    r.bytes_read += n * l.record_length;
    done += n;
  }
}

// The largest colour and intensity values of the file's points; stops as
// soon as both exceed 255, which settles them as 16-bit.
void prescan(const VlfReader& r, bool colour, uint32_t* max_colour, uint32_t* max_intensity) {
  const PointLayout& l = r.points;
  const VlfInfo& info = r.layout.info;
  const size_t piece = piece_points(l);
  const uint8_t* view = r.source->view();
  // Reused for each piece, and left empty when the source offers a view.
  std::vector<uint8_t> scratch(view ? 0 : std::min<uint64_t>(piece, info.point_count) * l.record_length);
  for (uint64_t done = 0; done < info.point_count;) {
    // Tested between pieces, so a file with 16-bit values in its first piece costs only that
    // piece. Without colour only the intensity has to settle.
    if (*max_intensity > 255 && (*max_colour > 255 || !colour)) return;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, info.point_count - done));
    const uint64_t offset = info.point_offset + done * l.record_length;
    if (!view && !r.source->read(offset, n * l.record_length, scratch.data()))
      fail(VLF_STATUS_IO, "%s: read failed at byte %llu (the colour pre-scan)", r.name.c_str(), (ull)offset);
    scan_values(l, view ? view + offset : scratch.data(), n, max_colour, max_intensity);
    // The scan counts too, so bytes read through it and again by a later read are added twice.
    r.bytes_read += n * l.record_length;
    done += n;
  }
}

// The depth rule: a colour or intensity is 8-bit when no point's value
// exceeds 255, unless a flag says which it is.
void decide_depths(VlfReader& r, uint32_t flags) {
  PointLayout& l = r.points;
  const bool colour = colour_offset(l.format) != 0;
  // The maxima double as the answer: 65535 forces 16-bit, and 0, left as it is by the 8-bit flag,
  // gives 8-bit without reading a point.
  uint32_t max_colour = 0, max_intensity = 0;
  if (flags & VLF_OPEN_COLOUR_16BIT)
    max_colour = max_intensity = 65535;
  else if (!(flags & VLF_OPEN_COLOUR_8BIT))
    prescan(r, colour, &max_colour, &max_intensity);
  // The two are judged apart: colours up to 65280 with intensities up to 200 give shifts 8 and 0.
  // A file without points counts as 8-bit.
  l.colour_shift = max_colour > 255 ? 8 : 0;
  l.intensity_shift = max_intensity > 255 ? 8 : 0;
  // 0 reports that the format has no colour at all.
  r.layout.info.colour_depth = colour ? (max_colour > 255 ? 16 : 8) : 0;
  r.layout.info.intensity_depth = max_intensity > 255 ? 16 : 8;
}

// Sets epsg and crs_source together, or leaves both as they were when neither record gives a code.
// That is not an error: the file still opens.
void decide_crs(VlfReader& r, uint32_t flags) {
  Layout& lay = r.layout;
  VlfInfo& info = lay.info;
  info.wkt_bytes = static_cast<uint32_t>(lay.wkt_text.size());
  const auto from_geotiff = [&] {
    if (const int32_t code = lay.geotiff ? geotiff_epsg(lay.geokeys) : 0) {
      info.epsg = code;
      info.crs_source = VLF_CRS_GEOTIFF;
    }
  };
  const auto from_wkt = [&] {
    // VLF_OPEN_NO_PROJ skips only the identification. The text and its length stay available
    // through vlf_wkt and the info.
    if (const int32_t code = lay.wkt && !(flags & VLF_OPEN_NO_PROJ) ? wkt_epsg(lay.wkt_text) : 0) {
      info.epsg = code;
      info.crs_source = VLF_CRS_WKT;
    }
  };
  // The header bit decides which record is tried first; the other is used only when the first
  // gives no code.
  if (info.global_encoding & kGlobalWkt) {
    from_wkt();
    if (!info.epsg) from_geotiff();
  } else {
    from_geotiff();
    if (!info.epsg) from_wkt();
  }
}

std::unique_ptr<VlfReader> open_source(std::unique_ptr<ByteSource> source, const std::string& name, uint32_t flags) {
  auto r = std::make_unique<VlfReader>();
  // The layout is read through the source before it is moved into the reader; after the move the
  // local pointer is null.
  r->layout = read_layout(*source, name);
  r->source = std::move(source);
  r->name = name;
  const VlfInfo& info = r->layout.info;
  r->points.format = info.point_format;
  r->points.record_length = info.record_length;
  for (int k = 0; k < 3; ++k) {
    r->points.scale[k] = info.scale[k];
    r->points.offset[k] = info.offset[k];
  }
  decide_crs(*r, flags);
  // The pre-scan reads points through r->source and r->points, so both must be filled in by now.
  decide_depths(*r, flags);
  return r;
}

// Owns the source from here on: if the open fails, it is released with the unfinished reader and
// *reader keeps the null its caller stored.
int32_t open_common(std::unique_ptr<ByteSource> source, const std::string& name, uint32_t flags, VlfReader** reader,
                    char* message, int32_t message_bytes) {
  try {
    *reader = open_source(std::move(source), name, flags).release();
    // Success writes an empty message, so old text in the caller's buffer is not mistaken for an
    // error.
    copy_message("", message, message_bytes);
    return VLF_STATUS_OK;
  } catch (const Failure& f) {
    copy_message(f.message, message, message_bytes);
    return f.status;
  } catch (const std::bad_alloc&) {
    copy_message(name + ": out of memory", message, message_bytes);
    return VLF_STATUS_NO_MEMORY;
  } catch (...) {
    copy_message(name + ": unexpected failure", message, message_bytes);
    return VLF_STATUS_IO;
  }
}

// A caller that wants no message passes 0 bytes, and only then may the pointer be null.
bool message_ok(const char* message, int32_t message_bytes) {
  return message_bytes >= 0 && (message_bytes == 0 || message);
}

// Runs `body`, turning a Failure into its status and message.
template <typename Body>
int32_t guarded(const VlfReader& r, std::string& message, Body body) {
  try {
    return body();
  } catch (const Failure& f) {
    message = f.message;
    return f.status;
  } catch (const std::bad_alloc&) {
    message = r.name + ": out of memory";
    return VLF_STATUS_NO_MEMORY;
  } catch (...) {
    message = r.name + ": unexpected failure";
    return VLF_STATUS_IO;
  }
}

}  // namespace
}  // namespace vlf

extern "C" {

// These four report values the library was built with, so a caller can compare its own struct
// sizes before passing any buffer.
VLF_API int32_t vlf_abi_version(void) { return VLF_ABI_VERSION; }
VLF_API int32_t vlf_record_size(void) { return VLF_RECORD_SIZE; }
VLF_API int32_t vlf_info_size(void) { return VLF_INFO_SIZE; }
VLF_API int32_t vlf_record_info_size(void) { return VLF_RECORD_INFO_SIZE; }

VLF_API int32_t vlf_open(const char* path, uint32_t flags, VlfReader** reader, char* message, int32_t message_bytes) {
  // Refused without a message, since the buffer itself may be what is wrong. *reader is untouched
  // here and null after any later failure.
  if (!reader || !path || !vlf::message_ok(message, message_bytes)) return VLF_STATUS_BAD_ARGUMENT;
  *reader = nullptr;
  // The two depth flags contradict each other, so at most one may be set.
  if ((flags & ~vlf::kKnownFlags) || (flags & VLF_OPEN_COLOUR_8BIT && flags & VLF_OPEN_COLOUR_16BIT)) {
    vlf::copy_message(vlf::format("%s: unknown or conflicting open flags 0x%x", path, flags), message, message_bytes);
    return VLF_STATUS_BAD_ARGUMENT;
  }
  try {
    std::string error;
    auto source = vlf::file_source(path, error);
    if (!source) {
      vlf::copy_message(error, message, message_bytes);
      return VLF_STATUS_IO;
    }
    return vlf::open_common(std::move(source), path, flags, reader, message, message_bytes);
  } catch (...) {
    vlf::copy_message("out of memory", message, message_bytes);
    return VLF_STATUS_NO_MEMORY;
  }
}

VLF_API int32_t vlf_open_memory(const uint8_t* data, uint64_t size, const char* name, uint32_t flags,
                                VlfReader** reader, char* message, int32_t message_bytes) {
  if (!reader || (!data && size > 0) || !vlf::message_ok(message, message_bytes)) return VLF_STATUS_BAD_ARGUMENT;
  *reader = nullptr;
  if (!name) name = "(memory)";
  if ((flags & ~vlf::kKnownFlags) || (flags & VLF_OPEN_COLOUR_8BIT && flags & VLF_OPEN_COLOUR_16BIT)) {
    vlf::copy_message(vlf::format("%s: unknown or conflicting open flags 0x%x", name, flags), message, message_bytes);
    return VLF_STATUS_BAD_ARGUMENT;
  }
  try {
    // Gives memory_source a non-null pointer when the caller passes null with size 0.
    static const uint8_t nothing = 0;
    return vlf::open_common(vlf::memory_source(data ? data : &nothing, size), name, flags, reader, message,
                            message_bytes);
  } catch (...) {
    vlf::copy_message("out of memory", message, message_bytes);
    return VLF_STATUS_NO_MEMORY;
  }
}

// Accepts null, as delete does. The reader owns its source, so that is released too.
VLF_API void vlf_close(VlfReader* reader) { delete reader; }

// Copies what was settled at open; nothing is read from the file.
VLF_API int32_t vlf_info(const VlfReader* reader, VlfInfo* info) {
  if (!reader || !info) return VLF_STATUS_BAD_ARGUMENT;
  *info = reader->layout.info;
  return VLF_STATUS_OK;
}

// Indexes follow file order within each kind, VLRs first and then EVLRs. Records the reader makes
// no use of are listed as well.
VLF_API int32_t vlf_record(const VlfReader* reader, uint32_t index, VlfRecordInfo* record) {
  if (!reader || !record || index >= reader->layout.records.size()) return VLF_STATUS_BAD_ARGUMENT;
  *record = reader->layout.records[index];
  return VLF_STATUS_OK;
}

// Returns the full length without the NUL even when the copy was cut. A call with a null buffer or
// 0 bytes gives the length, and a buffer of one byte more then holds the whole text.
VLF_API int32_t vlf_wkt(const VlfReader* reader, char* text, int32_t text_bytes) {
  if (!reader) return -1;
  vlf::copy_message(reader->layout.wkt_text, text, text_bytes);
  return static_cast<int32_t>(reader->layout.wkt_text.size());
}

// Reads the next points in order. The end of the file is VLF_STATUS_OK with a count of 0, so a
// caller loops until it sees that; a last batch may be smaller than the capacity.
VLF_API int32_t vlf_read(VlfReader* reader, uint8_t* records, int64_t records_bytes, int32_t capacity, int32_t* count) {
  if (!reader || !records || !count || capacity < 1 || capacity > VLF_MAX_CAPACITY ||
      records_bytes < static_cast<int64_t>(capacity) * VLF_RECORD_SIZE)
    return VLF_STATUS_BAD_ARGUMENT;
  *count = 0;
  // The cursor never passes point_count, as it advances only by an n taken from what is left.
  const uint64_t left = reader->layout.info.point_count - reader->cursor;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(left, static_cast<uint64_t>(capacity)));
  if (n == 0) return VLF_STATUS_OK;
  const int32_t status = vlf::guarded(*reader, reader->message, [&] {
    vlf::read_points(*reader, reader->cursor, n, records);
    return VLF_STATUS_OK;
  });
  // The cursor moves only after a full success, so a failed call reports 0 points and the next one
  // tries the same points again.
  if (status == VLF_STATUS_OK) {
    reader->cursor += n;
    *count = static_cast<int32_t>(n);
  }
  return status;
}

// Reads any stretch of points without using the cursor, so it can be mixed with vlf_read. Errors
// go to the caller's buffer instead of the reader's message, which leaves the reader const.
VLF_API int32_t vlf_read_range(const VlfReader* reader, uint64_t first, int32_t count, uint8_t* records,
                               int64_t records_bytes, char* message, int32_t message_bytes) {
  if (!reader || !records || count < 1 || count > VLF_MAX_CAPACITY ||
      records_bytes < static_cast<int64_t>(count) * VLF_RECORD_SIZE || !vlf::message_ok(message, message_bytes))
    return VLF_STATUS_BAD_ARGUMENT;
  const uint64_t total = reader->layout.info.point_count;
  // Written without first + count, which could wrap. In a file of 100 points, first 98 with count
  // 3 fails because only 2 are left. Unlike vlf_read, a range past the end is an error and is not
  // shortened.
  if (first > total || static_cast<uint64_t>(count) > total - first) {
    vlf::copy_message(vlf::format("%s: points %llu .. %llu asked for; the file has %llu", reader->name.c_str(),
                                  (unsigned long long)first, (unsigned long long)first + (unsigned long long)count - 1,
                                  (unsigned long long)total),
                      message, message_bytes);
    return VLF_STATUS_BAD_ARGUMENT;
  }
  std::string text;
  const int32_t status = vlf::guarded(*reader, text, [&] {
    vlf::read_points(*reader, first, static_cast<size_t>(count), records);
    return VLF_STATUS_OK;
  });
  // `text` is still empty after a success, which clears the caller's buffer.
  vlf::copy_message(text, message, message_bytes);
  return status;
}

// Gives the message of the last failed vlf_read, which a later success does not clear. Length and
// cutting work as in vlf_wkt.
VLF_API int32_t vlf_message(const VlfReader* reader, char* text, int32_t text_bytes) {
  if (!reader) return -1;
  vlf::copy_message(reader->message, text, text_bytes);
  return static_cast<int32_t>(reader->message.size());
}

// Counts point data only, from the pre-scan and the reads; header and record bytes are left out.
// In-memory sources count the same way.
VLF_API uint64_t vlf_bytes_read(const VlfReader* reader) { return reader ? reader->bytes_read.load() : 0; }

}  // extern "C"
