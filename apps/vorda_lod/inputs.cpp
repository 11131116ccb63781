/*
 * Turns a list of paths into one stream of records. open_inputs settles for each path whether it
 * goes to the LAS reader, to positional reads of a raw file or to the host's in-order reader, and
 * joins the results in a Chain. Records then come out in path order, either through read(), which
 * moves a cursor, or through read_range(), which takes a record number and leaves the cursor
 * alone. Positional reading is offered only when every input supports it, so a single ordered
 * input makes the whole Chain ordered.
 */
#include "inputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "stages.hpp"
#if VORDA_LOD_LAS
#include "vorda/las_file.h"
#endif

namespace lodapp {
namespace {

// A file read in order through the host's readers (text, E57, stdin).
class Ordered final : public lod::RecordInput {
 public:
  explicit Ordered(std::unique_ptr<demo::RecordSource> s) : s_(std::move(s)) {}
  size_t read(uint8_t* out, size_t max) override { return s_->read(out, max); }
  std::string error() const override { return s_->error(); }
  double progress() const override { return s_->progress(); }

 private:
  std::unique_ptr<demo::RecordSource> s_;
};

// Raw E57Records in a regular file: any stretch can be read by position.
class RawRanged final : public lod::RecordInput {
 public:
  // Takes over fd, which the destructor closes. The record count is fixed here and not measured
  // again.
  RawRanged(std::string path, int fd, uint64_t records) : path_(std::move(path)), fd_(fd), records_(records) {}
  ~RawRanged() override { close(fd_); }
  // Delivers nothing in order; Chain asks ranged() first and goes through read_range instead.
  size_t read(uint8_t*, size_t) override { return 0; }
  std::string error() const override { return ""; }
  double progress() const override { return 0; }
  bool ranged() const override { return true; }
  uint64_t records() const override { return records_; }
  bool read_range(uint64_t first, size_t n, uint8_t* out, std::string& error) const override {
    size_t bytes = n * lod::kRecordBytes;
    uint64_t at = first * lod::kRecordBytes;
    while (bytes > 0) {
      // pread may return fewer bytes than asked, so the loop carries on from where it stopped. It
      // leaves the descriptor's offset alone, so calls do not disturb each other's position.
      const ssize_t got = pread(fd_, out, bytes, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      // Zero means the file ended before the stretch was filled; errno has no meaning then, hence
      // the separate text.
      if (got <= 0) {
        error = path_ + ": read failed at byte " + std::to_string(at) + ": " +
                (got < 0 ? std::strerror(errno) : "file shrank while being read");
        return false;
      }
      out += got;
      at += static_cast<uint64_t>(got);
      bytes -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  std::string path_;
  int fd_;
  uint64_t records_;
};

#if VORDA_LOD_LAS
// A LAS file through the LAS reader, which serves every thread at once.
class LasRanged final : public lod::RecordInput {
 public:
  LasRanged(VlfReader* reader, uint64_t records) : reader_(reader), records_(records) {}
  ~LasRanged() override { vlf_close(reader_); }
  size_t read(uint8_t*, size_t) override { return 0; }
  std::string error() const override { return ""; }
  double progress() const override { return 0; }
  bool ranged() const override { return true; }
  uint64_t records() const override { return records_; }
  bool read_range(uint64_t first, size_t n, uint8_t* out, std::string& error) const override {
    char message[1024] = "";
    for (size_t done = 0; done < n;) {
      // One call asks for at most VLF_MAX_CAPACITY records, so a longer stretch is read in several
      // pieces.
      const size_t count = std::min<size_t>(n - done, VLF_MAX_CAPACITY);
      if (vlf_read_range(reader_, first + done, static_cast<int32_t>(count), out + done * lod::kRecordBytes,
                         static_cast<int64_t>(count * lod::kRecordBytes), message, sizeof message) != VLF_STATUS_OK) {
        error = message;
        return false;
      }
      done += count;
    }
    return true;
  }

 private:
  VlfReader* reader_;
  uint64_t records_;
};

std::unique_ptr<lod::RecordInput> open_las(const std::string& path, InputFacts& facts, std::string& error) {
  VlfReader* reader = nullptr;
  char message[1024] = "";
  if (vlf_open(path.c_str(), 0, &reader, message, sizeof message) != VLF_STATUS_OK) {
    error = message;
    return nullptr;
  }
  VlfInfo info;
  vlf_info(reader, &info);
  // The first input that names its CRS gives the default.
  if (!facts.epsg && info.epsg > 0) facts.epsg = info.epsg;
  // The reader now belongs to LasRanged, whose destructor closes it.
  return std::make_unique<LasRanged>(reader, info.point_count);
}
#endif

// LAS by --format, else by its signature.
bool is_las(const std::string& path, Format format) {
  if (format == Format::las) return true;
  if (format != Format::automatic || path == "-") return false;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the S_ISREG
  // test then turns the pipe down before any byte is consumed.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  char head[4] = {0, 0, 0, 0};
  const bool las =
      fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && pread(fd, head, 4, 0) == 4 && std::memcmp(head, "LASF", 4) == 0;
  close(fd);
  return las;
}

// The inputs one after another; ranged when every one is.
class Chain final : public lod::RecordInput {
 public:
  explicit Chain(std::vector<std::unique_ptr<lod::RecordInput>> inputs) : inputs_(std::move(inputs)) {
    ranged_ = true;
    for (const auto& in : inputs_) {
      ranged_ = ranged_ && in->ranged();
      // Holds the number of each input's first record: sizes 100, 0 and 50 give 0, 100, 100 and a
      // total of 150. Ordered inputs add nothing, so these numbers are usable only while ranged_
      // holds.
      firsts_.push_back(records_);
      records_ += in->ranged() ? in->records() : 0;
    }
  }

  // Returns 0 both at the end and on failure; error() tells them apart. max must be above 0, since
  // a count of zero is taken as the end of the current input.
  size_t read(uint8_t* out, size_t max) override {
    while (at_ < inputs_.size()) {
      lod::RecordInput& in = *inputs_[at_];
      if (in.ranged()) {
        // A ranged file among ordered ones is read in order too.
        const uint64_t n = std::min<uint64_t>(max, in.records() - within_);
        if (n > 0) {
          if (!in.read_range(within_, n, out, error_)) return 0;
          within_ += n;
          return n;
        }
      } else {
        const size_t n = in.read(out, max);
        if (n > 0) return n;
        // No records and no error means this input is finished, so the loop moves to the next.
        if (!in.error().empty()) {
          error_ = in.error();
          return 0;
        }
      }
      ++at_;
      within_ = 0;
    }
    return 0;
  }
  std::string error() const override { return error_; }
  double progress() const override {
    if (inputs_.empty()) return 1;
    double within = 0;
    if (at_ < inputs_.size()) {
      const lod::RecordInput& in = *inputs_[at_];
      // The divisor of 1 avoids 0/0 for an empty file.
      within = in.ranged() ? static_cast<double>(within_) / static_cast<double>(in.records() ? in.records() : 1)
                           : in.progress();
    }
    // Inputs weigh the same whatever their size: halfway through the second of four gives (1 +
    // 0.5) / 4 = 0.375.
    return (static_cast<double>(at_) + within) / static_cast<double>(inputs_.size());
  }
  bool ranged() const override { return ranged_; }
  uint64_t records() const override { return records_; }
  // Needs ranged() to be true and first + n to stay within records(), as the loop does not check
  // for running past the last input.
  bool read_range(uint64_t first, size_t n, uint8_t* out, std::string& error) const override {
    size_t k = 0;
    while (k + 1 < inputs_.size() && firsts_[k + 1] <= first) ++k;
    // With sizes 100, 0 and 50, asking for 20 records from 90 takes 10 from the first input, none
    // from the empty one and 10 from the third, starting at its record 0.
    while (n > 0) {
      const uint64_t local = first - firsts_[k];
      const uint64_t take = std::min<uint64_t>(n, inputs_[k]->records() - local);
      if (take > 0 && !inputs_[k]->read_range(local, take, out, error)) return false;
      out += take * lod::kRecordBytes;
      first += take;
      n -= take;
      ++k;
    }
    return true;
  }

 private:
  std::vector<std::unique_ptr<lod::RecordInput>> inputs_;
  std::vector<uint64_t> firsts_;
  uint64_t records_ = 0;
  bool ranged_ = true;
  // at_ and within_ are the cursor of read(): the current input, and the records already taken
  // from it if it is ranged.
  size_t at_ = 0;
  uint64_t within_ = 0;
  std::string error_;
};

// A raw file the host's reader accepted, opened again for reading by
// position; null when it is not a regular file (stdin).
std::unique_ptr<lod::RecordInput> ranged_raw(const std::string& path) {
  if (path == "-") return nullptr;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  // A size that is not a whole number of records also gives null, and the caller keeps the ordered
  // reader.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size % lod::kRecordBytes != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<RawRanged>(path, fd, static_cast<uint64_t>(info.st_size) / lod::kRecordBytes);
}

}  // namespace

std::unique_ptr<lod::RecordInput> open_inputs(const std::vector<std::string>& paths, Format format, InputFacts& facts,
                                              std::string& error) {
  std::vector<std::unique_ptr<lod::RecordInput>> inputs;
  for (const std::string& path : paths) {
    if (is_las(path, format)) {
#if VORDA_LOD_LAS
      auto las = open_las(path, facts, error);
      // Inputs opened so far are released with the vector, so a failure on one path leaves nothing
      // open.
      if (!las) return nullptr;
      inputs.push_back(std::move(las));
      continue;
#else
      error = path + ": LAS files are not read by this build (it has no LAS reader)";
      return nullptr;
#endif
    }
    const demo::FileFormat f = format == Format::raw    ? demo::FileFormat::raw
                               : format == Format::text ? demo::FileFormat::text
                               : format == Format::e57  ? demo::FileFormat::e57
                                                        : demo::FileFormat::automatic;
    // The host's reader opens the file first, because its format_name() decides whether positional
    // reading is tried.
    auto source = demo::open_file(path, f, error);
    if (!source) return nullptr;
    if (source->format_name() == "raw")
      if (auto raw = ranged_raw(path)) {
        inputs.push_back(std::move(raw));
        continue;
      }
    // Text, E57, stdin and raw files that cannot be read by position end up here.
    inputs.push_back(std::make_unique<Ordered>(std::move(source)));
  }
  return std::make_unique<Chain>(std::move(inputs));
}

}  // namespace lodapp
