// The E57 file reader on untrusted bytes. The first input byte is a control
// byte: bit 0 set means every page's checksum is made right before the
// reader sees the file (so mutations reach the XML and the binary sections
// instead of stopping at the first checksum), bits 1..7 choose the chunk
// size. The file is an exactly sized heap copy, so AddressSanitizer catches
// a read past its end. Checked on every chunk: the status is one of the
// pinned ones and a failure has a message, no scan yields more records than
// its recordCount, every flag is 0 or 1, the reserved bytes are 0 and a
// valid intensity is a whole number 0..255. Every input is read twice, with
// the scalar kernels forced and with the vector ones the processor allows,
// and both reads must give the same statuses and bytes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "unpack.hpp"
#include "vorda/e57_file.h"

namespace {

uint32_t crc32c(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

void check_message(VefReader* r, int32_t status) {
  FUZZ_CHECK(status >= VEF_STATUS_BAD_ARGUMENT && status <= VEF_STATUS_NO_MEMORY);
  char text[256];
  FUZZ_CHECK(vef_message(r, text, sizeof text) > 0);
}

// What a read gave: each call's status, and a hash of the records.
struct Trace {
  std::vector<uint8_t> statuses;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  void add(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  }
  bool operator==(const Trace& other) const { return statuses == other.statuses && hash == other.hash; }
};

// Reads every scan (the first 8) of the file into `trace`.
void read_all(const fuzz::Buffer& exact, int32_t chunk, Trace& trace) {
  VefReader* r = nullptr;
  char message[256];
  const int32_t opened = vef_open_memory(exact.data(), exact.size(), "fuzz.e57", &r, message, sizeof message);
  trace.statuses.push_back(static_cast<uint8_t>(opened));
  if (opened != VEF_STATUS_OK) {
    FUZZ_CHECK(r == nullptr && opened > 0 && opened <= VEF_STATUS_NO_MEMORY && message[0] != '\0');
    return;
  }
  fuzz::Buffer out(static_cast<size_t>(chunk) * VEF_RECORD_SIZE, 0);
  const int32_t scans = vef_scan_count(r);
  FUZZ_CHECK(scans >= 0);
  for (int32_t s = 0; s < scans && s < 8; ++s) {
    VefScanInfo info;
    FUZZ_CHECK(vef_scan_info(r, s, &info) == VEF_STATUS_OK);
    int32_t status = vef_begin_scan(r, s);
    trace.statuses.push_back(static_cast<uint8_t>(status));
    if (status != VEF_STATUS_OK) {
      check_message(r, status);
      continue;
    }
    uint64_t total = 0;
    int32_t n = 0;
    // Bounded work per input: a recordCount of billions with width-0 fields
    // decodes without bytes.
    for (int calls = 0; calls < 2000; ++calls) {
      status = vef_read(r, out.data(), static_cast<int64_t>(out.size()), chunk, &n);
      trace.statuses.push_back(static_cast<uint8_t>(status));
      if (status != VEF_STATUS_OK) {
        FUZZ_CHECK(n == 0);
        check_message(r, status);
        break;
      }
      if (n == 0) break;
      FUZZ_CHECK(n > 0 && n <= chunk);
      total += static_cast<uint64_t>(n);
      FUZZ_CHECK(total <= info.record_count);
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t* rec = out.data() + static_cast<size_t>(i) * VEF_RECORD_SIZE;
        FUZZ_CHECK(rec[35] <= 1 && rec[36] <= 1 && rec[37] <= 1 && rec[38] == 0 && rec[39] == 0);
        const double intensity = fuzz::load_double(rec + 24);
        FUZZ_CHECK(intensity >= 0 && intensity <= 255 && intensity == std::floor(intensity));
        if (rec[35]) FUZZ_CHECK(rec[32] == 0 && rec[33] == 0 && rec[34] == 0);
      }
      trace.add(out.data(), static_cast<size_t>(n) * VEF_RECORD_SIZE);
    }
  }
  vef_close(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  std::vector<uint8_t> file(data + 1, data + size);
  if (control & 1)
    for (size_t p = 0; p + 1024 <= file.size(); p += 1024) {
      const uint32_t c = crc32c(file.data() + p, 1020);
      for (int k = 0; k < 4; ++k) file[p + 1020 + static_cast<size_t>(k)] = static_cast<uint8_t>(c >> (24 - 8 * k));
    }
  fuzz::Buffer exact(file.size(), 0);
  if (!file.empty()) std::memcpy(exact.data(), file.data(), file.size());
  const int32_t chunk = 1 + (control >> 1) * 37;  // 1 .. 4700

  Trace scalar, vector;
  vef::limit_kernels(vef::Kernel::scalar);
  read_all(exact, chunk, scalar);
  vef::limit_kernels(vef::Kernel::avx2);
  read_all(exact, chunk, vector);
  FUZZ_CHECK(scalar == vector);
  return 0;
}
