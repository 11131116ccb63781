// Input from E57 files: every scan of the file in turn, decoded by the
// VordaE57File reader into E57Records, as many as the packer takes a call.
#include <string>
#include <vector>

#include "stages.hpp"

#if VORDA_DEMO_E57
#include "vorda/e57_file.h"
#endif

namespace demo {

#if VORDA_DEMO_E57
namespace {

// Presents all scans of one E57 file as a single stream of records. The constructor collects the
// scan descriptions and sums their claimed counts; read() then begins a scan, drains it batch by
// batch and moves to the next. It owns the reader handed over by open_e57 and closes it on
// destruction.
class E57File final : public RecordSource {
 public:
  E57File(std::string path, VefReader* reader) : path_(std::move(path)), reader_(reader) {
    const int32_t count = vef_scan_count(reader_);
    for (int32_t s = 0; s < count; ++s) {
      VefScanInfo info;
      if (vef_scan_info(reader_, s, &info) == VEF_STATUS_OK) scans_.push_back(info);
    }
    // A file may claim any counts: their sum stops at the largest number.
    for (const VefScanInfo& s : scans_) {
      const uint64_t n = s.record_count;
      // Compares before adding, so the sum cannot wrap: with total_ 5 below UINT64_MAX and n = 10,
      // 10 > 5 pins it to UINT64_MAX.
      total_ = n > UINT64_MAX - total_ ? UINT64_MAX : total_ + n;
    }
  }
  ~E57File() override { vef_close(reader_); }

  size_t read(uint8_t* out, size_t max) override {
    while (scan_ < scans_.size()) {
      int32_t status = VEF_STATUS_OK, n = 0;
      // A scan is begun once, however many read() calls it takes to drain it.
      if (!begun_) status = vef_begin_scan(reader_, static_cast<int32_t>(scan_));
      begun_ = true;
      if (status == VEF_STATUS_OK)
        status = vef_read(reader_, out, static_cast<int64_t>(max * kRecordBytes), static_cast<int32_t>(max), &n);
      if (status != VEF_STATUS_OK) {
        // The first call, without a buffer, only asks for the length; the extra char holds the
        // terminator.
        std::vector<char> message(static_cast<size_t>(vef_message(reader_, nullptr, 0)) + 1);
        vef_message(reader_, message.data(), static_cast<int32_t>(message.size()));
        error_ = message.data();
        return 0;
      }
      // A batch never spans two scans, so it may be shorter than max. Zero records ends only this
      // scan: returning 0 here would tell the caller the whole input is over, so the loop goes on.
      if (n > 0) {
        done_ += static_cast<uint64_t>(n);
        return static_cast<size_t>(n);
      }
      ++scan_;
      begun_ = false;
    }
    return 0;
  }
  // A file that claims no records counts as finished, which also avoids dividing by zero.
  double progress() const override { return total_ ? static_cast<double>(done_) / static_cast<double>(total_) : 1.0; }
  std::string describe() const override {
    std::string names;
    for (size_t s = 0; s < scans_.size() && s < 4; ++s)
      names += format("%s\"%s\" %s", s ? ", " : "", scans_[s].name[0] ? scans_[s].name : scans_[s].guid,
                      group(scans_[s].record_count).c_str());
    if (scans_.size() > 4) names += ", ...";
    // The counts in brackets are what the scans claim; the last one is what was decoded so far.
    return format("%s: E57, %zu scan%s%s%s%s, %s records", path_.c_str(), scans_.size(), scans_.size() == 1 ? "" : "s",
                  names.empty() ? "" : " (", names.c_str(), names.empty() ? "" : ")", group(done_).c_str());
  }
  bool is_file() const override { return true; }
  std::string path() const override { return path_; }
  std::string format_name() const override { return "e57"; }
  uint64_t records() const override { return done_; }
  // A pinned sum equals kUnknownRecords.
  uint64_t expected_records() const override { return total_; }
  uint64_t scans() const override { return scans_.size(); }
  std::string read_stage() const override { return "e57 read"; }
  uint64_t bytes_read() const override { return vef_bytes_read(reader_); }

 private:
  std::string path_;
  VefReader* reader_;
  std::vector<VefScanInfo> scans_;
  size_t scan_ = 0;
  bool begun_ = false;
  uint64_t total_ = 0, done_ = 0;
};

}  // namespace

std::unique_ptr<RecordSource> open_e57(const std::string& path, std::string& error) {
  VefReader* reader = nullptr;
  char message[1024];
  if (vef_open(path.c_str(), &reader, message, sizeof message) != VEF_STATUS_OK) {
    error = message;
    return nullptr;
  }
  return std::make_unique<E57File>(path, reader);
}
#else
// Same signature as the real one, so callers need no #if; it fails for every path.
std::unique_ptr<RecordSource> open_e57(const std::string& path, std::string& error) {
  error = path + ": an E57 file, and this demo was built without the E57 reader (expat was not found)";
  return nullptr;
}
#endif

}  // namespace demo
