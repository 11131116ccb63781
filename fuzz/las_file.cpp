// The LAS file reader on untrusted bytes. The first input byte is a control
// byte: bits 0..1 choose the open flags (the pre-scan, 8-bit, 16-bit), bit 2
// makes the point counts fit the file before the reader sees it (so
// mutations reach the decoding instead of stopping at the count check),
// bits 3..7 choose the chunk size. The file is an exactly sized heap copy,
// so AddressSanitizer catches a read past its end; PROJ is not called (its
// parser is not this reader's code). Checked: the status is one of the
// pinned ones and a failure has a message; an opened file's records lie
// inside it; every read yields point_count records in all, each with flags
// 0 or 1, zero reserved bytes, a whole intensity 0..255 and no colour where
// the colour is invalid; and a range read gives the same bytes as the
// sequential read.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "vorda/las_file.h"

namespace {

void fit_counts(std::vector<uint8_t>& f) {
  if (f.size() < 227 || std::memcmp(f.data(), "LASF", 4) != 0) return;
  const uint64_t offset = fuzz::load_le32(f.data() + 96);
  const uint64_t length = static_cast<uint64_t>(f[105]) | static_cast<uint64_t>(f[106]) << 8;
  if (length == 0 || offset > f.size()) return;
  const uint64_t count = (f.size() - offset) / length;
  const uint32_t legacy = static_cast<uint32_t>(count);
  std::memcpy(f.data() + 107, &legacy, sizeof legacy);
  if (f[25] >= 4 && f.size() >= 255) fuzz::store_le64(f.data() + 247, count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  std::vector<uint8_t> file(data + 1, data + size);
  if (control & 4) fit_counts(file);
  fuzz::Buffer exact(file.size(), 0);
  if (!file.empty()) std::memcpy(exact.data(), file.data(), file.size());
  const uint32_t modes[] = {0, VLF_OPEN_COLOUR_8BIT, VLF_OPEN_COLOUR_16BIT, 0};
  const uint32_t flags = modes[control & 3] | VLF_OPEN_NO_PROJ;
  const int32_t chunk = 1 + (control >> 3) * 331;  // 1 .. 10262

  VlfReader* r = nullptr;
  char message[256];
  const int32_t opened = vlf_open_memory(exact.data(), exact.size(), "fuzz.las", flags, &r, message, sizeof message);
  if (opened != VLF_STATUS_OK) {
    FUZZ_CHECK(r == nullptr && opened > 0 && opened <= VLF_STATUS_NO_MEMORY && message[0] != '\0');
    return 0;
  }
  VlfInfo info;
  FUZZ_CHECK(vlf_info(r, &info) == VLF_STATUS_OK);
  FUZZ_CHECK(info.point_format <= 10 && info.record_length >= 20 && info.point_offset <= exact.size());
  FUZZ_CHECK(info.point_count <= (exact.size() - info.point_offset) / info.record_length);
  for (uint32_t i = 0; i < info.vlr_count + info.evlr_count; ++i) {
    VlfRecordInfo rec;
    FUZZ_CHECK(vlf_record(r, i, &rec) == VLF_STATUS_OK);
    FUZZ_CHECK(rec.data_offset <= exact.size() && rec.data_bytes <= exact.size() - rec.data_offset);
  }
  FUZZ_CHECK(vlf_wkt(r, nullptr, 0) == static_cast<int32_t>(info.wkt_bytes));

  std::vector<uint8_t> all;
  fuzz::Buffer out(static_cast<size_t>(chunk) * VLF_RECORD_SIZE, 0);
  int32_t n = 0;
  while (true) {
    FUZZ_CHECK(vlf_read(r, out.data(), static_cast<int64_t>(out.size()), chunk, &n) == VLF_STATUS_OK);
    if (n == 0) break;
    FUZZ_CHECK(n > 0 && n <= chunk);
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* rec = out.data() + static_cast<size_t>(i) * VLF_RECORD_SIZE;
      FUZZ_CHECK(rec[35] <= 1 && rec[36] == 0 && rec[37] <= 1 && rec[38] == 0 && rec[39] == 0);
      const double intensity = fuzz::load_double(rec + 24);
      FUZZ_CHECK(intensity >= 0 && intensity <= 255 && intensity == std::floor(intensity));
      if (rec[35]) FUZZ_CHECK(rec[32] == 0 && rec[33] == 0 && rec[34] == 0);
    }
    all.insert(all.end(), out.data(), out.data() + static_cast<size_t>(n) * VLF_RECORD_SIZE);
  }
  FUZZ_CHECK(all.size() == info.point_count * VLF_RECORD_SIZE);
  if (info.point_count > 0) {
    const uint64_t first = control % info.point_count;
    const int32_t count = static_cast<int32_t>(std::min<uint64_t>(info.point_count - first, 1000));
    fuzz::Buffer range(static_cast<size_t>(count) * VLF_RECORD_SIZE, 0);
    FUZZ_CHECK(vlf_read_range(r, first, count, range.data(), static_cast<int64_t>(range.size()), message,
                              sizeof message) == VLF_STATUS_OK);
    FUZZ_CHECK(std::memcmp(range.data(), all.data() + first * VLF_RECORD_SIZE, range.size()) == 0);
  }
  vlf_close(r);
  return 0;
}
