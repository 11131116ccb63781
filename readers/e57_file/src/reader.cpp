// The exports: thin C functions over the reader, each catching every
// exception so none leaves the library.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "decode.hpp"
#include "failure.hpp"
#include "pages.hpp"
#include "scan.hpp"
#include "vorda/e57_file.h"

// What the opaque handle holds. Members are destroyed in reverse order, so the decoder, built from
// the file and one of the scans, goes before both.
struct VefReader {
  std::unique_ptr<vef::PagedFile> file;
  std::vector<vef::Scan> scans;
  std::unique_ptr<vef::ScanDecoder> decoder;
  int32_t scan_status = VEF_STATUS_BAD_ARGUMENT;  // of the scan being read; BAD_ARGUMENT before the first
  std::string message;
};

namespace vef {
namespace {

constexpr size_t kHeaderBytes = 48;
constexpr char kSignature[8] = {'A', 'S', 'T', 'M', '-', 'E', '5', '7'};
// 1,048,576 records a call, which keeps the count well inside an int32_t.
constexpr int32_t kMaxCapacity = 1 << 20;

// Cuts the text to fit and always ends it with a zero: a 20-byte message into 10 bytes gives 9
// bytes and the terminator. With no buffer or no room it writes nothing.
void copy_message(const std::string& m, char* out, int32_t bytes) {
  if (!out || bytes <= 0) return;
  const size_t n = m.size() < static_cast<size_t>(bytes) - 1 ? m.size() : static_cast<size_t>(bytes) - 1;
  std::memcpy(out, m.data(), n);
  out[n] = '\0';
}

// The file header, in the order a reader can trust its fields: signature,
// version and page size before the first page's checksum (which needs the
// page size), then the lengths.
std::unique_ptr<VefReader> open_source(std::unique_ptr<ByteSource> source, const std::string& name) {
  const uint64_t size = source->size();
  // Zeroed, and read straight from the source, because a file shorter than 48 bytes must still get
  // as far as the signature test.
  uint8_t h[kHeaderBytes] = {};
  const size_t have = static_cast<size_t>(size < kHeaderBytes ? size : kHeaderBytes);
  if (!source->read(0, have, h)) fail(VEF_STATUS_IO, "%s: cannot read the file header", name.c_str());
  if (have < sizeof kSignature || std::memcmp(h, kSignature, sizeof kSignature) != 0)
    fail(VEF_STATUS_NOT_E57, "%s: not an E57 file (no \"ASTM-E57\" signature)", name.c_str());
  // Past this test all 48 header bytes are known to come from the file, so the fields below can be
  // decoded.
  if (size < kPageBytes)
    fail(VEF_STATUS_TRUNCATED, "%s: truncated: %llu bytes, less than the first page of 1024", name.c_str(),
         static_cast<unsigned long long>(size));
  const uint32_t major = load_le32(h + 8), minor = load_le32(h + 12);
  const uint64_t length = load_le64(h + 16), xml_physical = load_le64(h + 24), xml_length = load_le64(h + 32),
                 page_size = load_le64(h + 40);
  if (major != 1 || minor != 0)
    fail(VEF_STATUS_NOT_E57, "%s: E57 version %u.%u; this reader reads version 1.0", name.c_str(), major, minor);
  if (page_size != kPageBytes)
    fail(VEF_STATUS_NOT_E57, "%s: page size %llu; this reader reads pages of 1024 bytes", name.c_str(),
         static_cast<unsigned long long>(page_size));
  if (length < kPageBytes || length % kPageBytes != 0)
    fail(VEF_STATUS_NOT_E57, "%s: the header's file length %llu is not a whole number of pages", name.c_str(),
         static_cast<unsigned long long>(length));
  // Only a file shorter than its stated length is refused. Bytes after that length are ignored,
  // since the page count comes from the header: 5000 bytes with a length of 4096 are read as 4
  // pages.
  if (size < length)
    fail(VEF_STATUS_TRUNCATED, "%s: truncated: %llu bytes, the header says %llu", name.c_str(),
         static_cast<unsigned long long>(size), static_cast<unsigned long long>(length));

  auto reader = std::make_unique<VefReader>();
  reader->file = std::make_unique<PagedFile>(std::move(source), name, length / kPageBytes);
  uint8_t first[kHeaderBytes];
  // The copy in `first` is not used; the read is made so that a damaged page 0 fails before its
  // offsets are followed.
  reader->file->read(0, sizeof first, first, "the file header");  // the checksum of page 0
  uint64_t xml = 0;
  // The header gives a physical offset, while sections are read by logical ones: 1072 is byte 48
  // of page 1 and becomes 1020 + 48 = 1068, and 1022 lies in page 0's checksum and is refused.
  if (!to_logical(xml_physical, xml))
    fail(VEF_STATUS_BAD_XML, "%s: the XML section's offset %llu points into a page checksum", name.c_str(),
         static_cast<unsigned long long>(xml_physical));
  if (xml_length == 0) fail(VEF_STATUS_BAD_XML, "%s: the XML section is empty", name.c_str());
  // The offset is tested first, so the subtraction cannot wrap whatever length the header claims.
  if (xml > reader->file->logical_size() || xml_length > reader->file->logical_size() - xml)
    fail(VEF_STATUS_TRUNCATED, "%s: the XML section (%llu bytes at byte %llu) runs past the end of the file",
         name.c_str(), static_cast<unsigned long long>(xml_length), static_cast<unsigned long long>(xml_physical));
  reader->scans = read_scans(*reader->file, xml, xml_length);
  return reader;
}

int32_t open_common(std::unique_ptr<ByteSource> source, const std::string& name, VefReader** reader, char* message,
                    int32_t message_bytes) {
  // Turns whatever open_source throws into a status and a message. On success the caller owns the
  // reader and gives it back through vef_close; on failure *reader keeps the null the exports
  // stored.
  try {
    *reader = open_source(std::move(source), name).release();
    copy_message("", message, message_bytes);
    return VEF_STATUS_OK;
  } catch (const Failure& f) {
    copy_message(f.message, message, message_bytes);
    return f.status;
  } catch (const std::bad_alloc&) {
    copy_message(name + ": out of memory", message, message_bytes);
    return VEF_STATUS_NO_MEMORY;
  } catch (...) {
    copy_message(name + ": unexpected failure", message, message_bytes);
    return VEF_STATUS_IO;
  }
}

// Runs `body` for a reader, turning a Failure into its status and message.
template <typename Body>
int32_t guarded(VefReader* r, Body body) {
  // The message is written only on failure, so an earlier one survives a call that succeeds. The
  // reader must already have its file, whose name goes into the messages.
  try {
    return body();
  } catch (const Failure& f) {
    r->message = f.message;
    return f.status;
  } catch (const std::bad_alloc&) {
    r->message = r->file->name() + ": out of memory";
    return VEF_STATUS_NO_MEMORY;
  } catch (...) {
    r->message = r->file->name() + ": unexpected failure";
    return VEF_STATUS_IO;
  }
}

}  // namespace
}  // namespace vef

extern "C" {

// The version and struct sizes this library was compiled with, for a caller to compare with its
// own before passing buffers.
VEF_API int32_t vef_abi_version(void) { return VEF_ABI_VERSION; }
VEF_API int32_t vef_record_size(void) { return VEF_RECORD_SIZE; }
VEF_API int32_t vef_scan_info_size(void) { return VEF_SCAN_INFO_SIZE; }

// A bad argument returns before anything is written, so neither *reader nor the message changes. A
// null message is accepted when message_bytes is 0.
VEF_API int32_t vef_open(const char* path, VefReader** reader, char* message, int32_t message_bytes) {
  if (!reader || !path || message_bytes < 0 || (message_bytes > 0 && !message)) return VEF_STATUS_BAD_ARGUMENT;
  *reader = nullptr;
  try {
    std::string error;
    auto source = vef::file_source(path, error);
    if (!source) {
      vef::copy_message(error, message, message_bytes);
      return VEF_STATUS_IO;
    }
    return vef::open_common(std::move(source), path, reader, message, message_bytes);
  } catch (...) {
    // Catches what is thrown outside open_common's own try, such as a failed allocation while
    // file_source runs or the name is copied.
    vef::copy_message("out of memory", message, message_bytes);
    return VEF_STATUS_NO_MEMORY;
  }
}

VEF_API int32_t vef_open_memory(const uint8_t* data, uint64_t size, const char* name, VefReader** reader, char* message,
                                int32_t message_bytes) {
  // Null data is allowed with size 0; that empty input then fails the signature test as
  // VEF_STATUS_NOT_E57.
  if (!reader || (!data && size > 0) || message_bytes < 0 || (message_bytes > 0 && !message))
    return VEF_STATUS_BAD_ARGUMENT;
  *reader = nullptr;
  try {
    static const uint8_t nothing = 0;
    return vef::open_common(vef::memory_source(data ? data : &nothing, size), name ? name : "(memory)", reader, message,
                            message_bytes);
  } catch (...) {
    vef::copy_message("out of memory", message, message_bytes);
    return VEF_STATUS_NO_MEMORY;
  }
}

VEF_API void vef_close(VefReader* reader) { delete reader; }

// The count, or -1 for a null reader, which no file can give.
VEF_API int32_t vef_scan_count(const VefReader* reader) {
  return reader ? static_cast<int32_t>(reader->scans.size()) : -1;
}

// Copies what was found at open, so it needs no scan begun and does not disturb one being read.
VEF_API int32_t vef_scan_info(const VefReader* reader, int32_t scan, VefScanInfo* info) {
  if (!reader || !info || scan < 0 || static_cast<size_t>(scan) >= reader->scans.size()) return VEF_STATUS_BAD_ARGUMENT;
  *info = reader->scans[static_cast<size_t>(scan)].info;
  return VEF_STATUS_OK;
}

VEF_API int32_t vef_begin_scan(VefReader* reader, int32_t scan) {
  if (!reader) return VEF_STATUS_BAD_ARGUMENT;
  // A bad index changes only the message: a scan already begun keeps its decoder and status and
  // can be read on.
  if (scan < 0 || static_cast<size_t>(scan) >= reader->scans.size()) {
    reader->message = vef::format("%s: no scan %d (the file has %llu)", reader->file->name().c_str(), scan,
                                  static_cast<unsigned long long>(reader->scans.size()));
    return VEF_STATUS_BAD_ARGUMENT;
  }
  // The old decoder is released before the new one is built, so the two never hold memory at the
  // same time.
  reader->decoder.reset();
  // The status is kept as well as returned: if the decoder cannot be built, later vef_read calls
  // report the same failure.
  reader->scan_status = vef::guarded(reader, [&] {
    reader->decoder = std::make_unique<vef::ScanDecoder>(*reader->file, reader->scans[static_cast<size_t>(scan)], scan);
    return VEF_STATUS_OK;
  });
  if (reader->scan_status != VEF_STATUS_OK) reader->decoder.reset();
  return reader->scan_status;
}

// Fills at most `capacity` records and sets *count to the number written. The buffer size is
// checked in 64 bits, so the product with the record size cannot overflow.
VEF_API int32_t vef_read(VefReader* reader, uint8_t* records, int64_t records_bytes, int32_t capacity, int32_t* count) {
  if (!reader || !records || !count || capacity < 1 || capacity > vef::kMaxCapacity ||
      records_bytes < static_cast<int64_t>(capacity) * VEF_RECORD_SIZE)
    return VEF_STATUS_BAD_ARGUMENT;
  *count = 0;
  // A failure sticks: after one, further reads return the same status without touching the
  // decoder, until vef_begin_scan starts a scan successfully.
  if (reader->scan_status != VEF_STATUS_OK) {
    if (reader->message.empty()) reader->message = reader->file->name() + ": no scan begun";
    return reader->scan_status;
  }
  reader->scan_status = vef::guarded(reader, [&] {
    *count = static_cast<int32_t>(reader->decoder->read(records, static_cast<size_t>(capacity)));
    return VEF_STATUS_OK;
  });
  if (reader->scan_status != VEF_STATUS_OK) *count = 0;
  return reader->scan_status;
}

// Returns the full length without the terminating zero, even when the text was cut. A caller can
// ask with text_bytes 0 first and then pass a buffer one byte larger than the result.
VEF_API int32_t vef_message(const VefReader* reader, char* text, int32_t text_bytes) {
  if (!reader) return -1;
  if (text_bytes > 0 && text) vef::copy_message(reader->message, text, text_bytes);
  return static_cast<int32_t>(reader->message.size());
}

// Grows by whole windows of pages, so it can exceed both the bytes asked for and the file's size.
VEF_API uint64_t vef_bytes_read(const VefReader* reader) { return reader ? reader->file->bytes_read() : 0; }

}  // extern "C"
