// Input files: raw 40-byte E57Records back to back, or text lines of
// "x y z intensity r g b". Both are read in pieces, so a file of any size
// streams through the packer without being held twice. The format comes from
// --format, else from a name that says it, else from the first bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "stages.hpp"
#include "vorda/e57_pack.h"

namespace demo {
namespace {

// What an E57 file starts with.
constexpr char kE57Signature[] = "ASTM-E57";
constexpr size_t kE57SignatureBytes = sizeof kE57Signature - 1;
// How much of the file the format is decided on: enough for a few hundred
// text lines, little enough to hold while the reading starts over.
constexpr size_t kHeadBytes = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f && f != stdin) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A file read from the start, with the head that was read to decide the
// format given back first (stdin cannot seek back).
class Bytes {
 public:
  Bytes(File file, std::string head) : file_(std::move(file)), head_(std::move(head)) {}

  size_t read(uint8_t* out, size_t n) {
    size_t got = 0;
    if (at_ < head_.size()) {
      got = std::min(n, head_.size() - at_);
      std::memcpy(out, head_.data() + at_, got);
      at_ += got;
    }
    if (got < n) got += std::fread(out + got, 1, n - got, file_.get());
    offset_ += got;
    return got;
  }
  int get() {
    int c;
    if (at_ < head_.size())
      c = static_cast<unsigned char>(head_[at_++]);
    else
      c = std::getc(file_.get());
    if (c != EOF) ++offset_;
    return c;
  }
  bool failed() const { return std::ferror(file_.get()) != 0; }
  uint64_t offset() const { return offset_; }

 private:
  File file_;
  std::string head_;
  size_t at_ = 0;
  uint64_t offset_ = 0;
};

class RawFile final : public RecordSource {
 public:
  // size < 0: not known (a pipe); the end decides.
  RawFile(std::string path, Bytes bytes, long long size)
      : path_(std::move(path)), bytes_(std::move(bytes)), size_(size) {}

  size_t read(uint8_t* out, size_t max) override {
    if (!error_.empty()) return 0;
    const size_t got = bytes_.read(out, max * kRecordBytes);
    const size_t whole = got / kRecordBytes;
    records_ += whole;
    if (got < max * kRecordBytes) {
      if (bytes_.failed())
        error_ = format("%s: read failed at byte %llu: %s", path_.c_str(),
                        static_cast<unsigned long long>(bytes_.offset()), std::strerror(errno));
      else if (got % kRecordBytes != 0)
        error_ = format("%s: ends in %zu byte%s after record %llu, not a whole E57Record of %zu bytes", path_.c_str(),
                        got % kRecordBytes, got % kRecordBytes == 1 ? "" : "s",
                        static_cast<unsigned long long>(records_), kRecordBytes);
      else if (size_ >= 0 && bytes_.offset() != static_cast<uint64_t>(size_))
        error_ = format("%s: read failed at byte %llu: file shrank while being read", path_.c_str(),
                        static_cast<unsigned long long>(bytes_.offset()));
      if (!error_.empty()) return 0;
    }
    return whole;
  }
  double progress() const override {
    return size_ > 0 ? static_cast<double>(bytes_.offset()) / static_cast<double>(size_) : 0.0;
  }
  std::string describe() const override {
    return format("%s: %s raw E57Records", path_.c_str(), group(records_).c_str());
  }
  bool is_file() const override { return true; }
  std::string path() const override { return path_; }
  std::string format_name() const override { return "raw"; }
  uint64_t records() const override { return records_; }
  uint64_t expected_records() const override {
    return size_ < 0 ? kUnknownRecords : static_cast<uint64_t>(size_) / kRecordBytes;
  }

 private:
  std::string path_;
  Bytes bytes_;
  long long size_;
  uint64_t records_ = 0;
};

// Parses one whole field as T; false on trailing junk or overflow.
template <typename T>
bool parse(std::string_view field, T& value) {
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  return ec == std::errc() && end == field.data() + field.size();
}

enum class Line { point, skip, bad };

// Seven one-character fields, six separators and a line end.
constexpr uint64_t kShortestLine = 14;

bool separator(char c) { return c == ' ' || c == '\t' || c == ','; }

// Reads one "x y z intensity r g b" line into r; blank lines and # comments
// are skipped; `problem` says what is wrong with a bad one.
Line parse_line(std::string_view line, E57Record& r, std::string& problem) {
  std::string_view fields[8];
  size_t count = 0, i = 0;
  while (i < line.size()) {
    while (i < line.size() && separator(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !separator(line[i])) ++i;
    if (i > start) {
      if (count == 8) {
        ++count;
        break;
      }
      fields[count++] = line.substr(start, i - start);
    }
  }
  if (count == 0 || fields[0][0] == '#') return Line::skip;
  if (count != 7) {
    problem = count > 7 ? "more than 7 fields; expected \"x y z intensity r g b\""
                        : format("%zu field%s; expected 7, \"x y z intensity r g b\"", count, count == 1 ? "" : "s");
    return Line::bad;
  }
  auto quoted = [](std::string_view f) { return std::string(f.substr(0, 64)) + (f.size() > 64 ? "..." : ""); };
  static const char* const names[] = {"x", "y", "z", "intensity", "r", "g", "b"};
  double v[4];
  for (int k = 0; k < 4; ++k) {
    if (!parse(fields[k], v[k])) {
      problem = format("%s \"%s\" is not a number (or out of range)", names[k], quoted(fields[k]).c_str());
      return Line::bad;
    }
    if (!std::isfinite(v[k])) {
      problem = format("%s \"%s\" is not finite", names[k], quoted(fields[k]).c_str());
      return Line::bad;
    }
  }
  if (v[3] < 0 || v[3] > 255 || v[3] != std::floor(v[3])) {
    problem = format("intensity \"%s\" is not a whole number from 0 to 255", quoted(fields[3]).c_str());
    return Line::bad;
  }
  unsigned colour[3];
  for (int k = 0; k < 3; ++k) {
    const std::string_view f = fields[4 + k];
    if (!parse(f, colour[k]) || colour[k] > 255) {
      problem = format("%s \"%s\" is not a whole number from 0 to 255", names[4 + k], quoted(f).c_str());
      return Line::bad;
    }
  }
  r = E57Record{};
  r.x = v[0];
  r.y = v[1];
  r.z = v[2];
  r.intensity = v[3];
  r.red = static_cast<uint8_t>(colour[0]);
  r.green = static_cast<uint8_t>(colour[1]);
  r.blue = static_cast<uint8_t>(colour[2]);
  return Line::point;
}

class TextFile final : public RecordSource {
 public:
  TextFile(std::string path, Bytes bytes, long long size)
      : path_(std::move(path)), bytes_(std::move(bytes)), size_(size) {}

  size_t read(uint8_t* out, size_t max) override {
    size_t n = 0;
    std::string line;
    while (n < max && next_line(line)) {
      E57Record r;
      std::string problem;
      const Line kind = parse_line(line, r, problem);
      if (kind == Line::bad) {
        error_ = format("%s:%llu: %s", path_.c_str(), static_cast<unsigned long long>(line_), problem.c_str());
        return 0;
      }
      if (kind == Line::skip) continue;
      std::memcpy(out + n * kRecordBytes, &r, kRecordBytes);
      ++n;
      ++records_;
    }
    if (bytes_.failed()) {
      error_ = format("%s: read failed after line %llu: %s", path_.c_str(), static_cast<unsigned long long>(line_),
                      std::strerror(errno));
      return 0;
    }
    return n;
  }
  double progress() const override {
    return size_ > 0 ? static_cast<double>(bytes_.offset()) / static_cast<double>(size_) : 0.0;
  }
  std::string describe() const override {
    return format("%s: text, %s points on %s lines", path_.c_str(), group(records_).c_str(), group(line_).c_str());
  }
  bool is_file() const override { return true; }
  std::string path() const override { return path_; }
  std::string format_name() const override { return "text"; }
  uint64_t records() const override { return records_; }
  // The shortest point line, "0 0 0 0 0 0 0" and its end, has 14 bytes.
  uint64_t expected_records() const override {
    return size_ < 0 ? kUnknownRecords : (static_cast<uint64_t>(size_) + 1) / kShortestLine;
  }

 private:
  // Reads the next line without its end; false at the end of the file.
  bool next_line(std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = bytes_.get()) != EOF) {
      any = true;
      if (c == '\n') break;
      line.push_back(static_cast<char>(c));
    }
    if (!any) return false;
    ++line_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

  std::string path_;
  Bytes bytes_;
  long long size_;
  uint64_t line_ = 0, records_ = 0;
};

// E57 files: pages with checksums, an XML section and binary sections per
// scan. Opening one is the job of a reader of its own; until one is linked
// in, the demo says so.
// The E57 reader seeks through the file by its own page offsets, so it opens
// the path itself; a pipe cannot be read that way.
std::unique_ptr<RecordSource> open_e57(const std::string& path, Bytes, long long size, std::string& error) {
  if (size < 0) {
    error = format("%s: an E57 file, which is read from a named file, not a pipe", path.c_str());
    return nullptr;
  }
  return demo::open_e57(path, error);
}

// The format a name says: text for .txt, .xyz and .csv, in any case.
FileFormat format_by_name(const std::string& path) {
  const size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return FileFormat::automatic;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "txt" || ext == "xyz" || ext == "csv" ? FileFormat::text : FileFormat::automatic;
}

// Text: no control bytes but tab, CR and LF, and the first line with data
// parses (or the head holds the whole file and no data line at all). `why`
// says what broke, for the message when the file is neither raw.
bool looks_like_text(const std::string& head, bool whole_file, std::string& why) {
  for (size_t i = 0; i < head.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(head[i]);
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) {
      why = format("byte %zu is 0x%02x, which text has not", i, c);
      return false;
    }
  }
  size_t start = 0, number = 0;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    if (end == std::string::npos) {
      if (!whole_file) break;  // a line cut off by the head's end
      end = head.size();
    }
    ++number;
    std::string_view line(head.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    E57Record r;
    std::string problem;
    const Line kind = parse_line(line, r, problem);
    if (kind == Line::point) return true;
    if (kind == Line::bad) {
      why = format("line %zu: %s", number, problem.c_str());
      return false;
    }
    start = end + 1;
  }
  if (whole_file) return true;
  why = format("no point in its first %zu bytes", head.size());
  return false;
}

}  // namespace

int open_regular_file(int dir, const char* path, bool follow_links) {
  const int fd = openat(dir, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -2;
  }
  return fd;
}

std::unique_ptr<RecordSource> open_file(const std::string& path, FileFormat format_wanted, std::string& error) {
  const bool is_stdin = path == "-";
  const std::string name = is_stdin ? "stdin" : path;
  // A named input must be a regular file; stdin may be a pipe.
  File file;
  if (is_stdin) {
    file.reset(stdin);
  } else {
    const int fd = open_regular_file(AT_FDCWD, path.c_str(), true);
    if (fd == -1) {
      error = format("%s: cannot open: %s", path.c_str(), std::strerror(errno));
      return nullptr;
    }
    if (fd == -2) {
      error = format("%s: not a regular file", path.c_str());
      return nullptr;
    }
    file.reset(fdopen(fd, "rb"));
    if (!file) {
      error = format("%s: cannot open: %s", path.c_str(), std::strerror(errno));
      close(fd);
      return nullptr;
    }
  }
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0) {
    error = format("%s: cannot open: %s", name.c_str(), std::strerror(errno));
    return nullptr;
  }
  const long long size = S_ISREG(info.st_mode) ? static_cast<long long>(info.st_size) : -1;

  std::string head(kHeadBytes, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), file.get()));
  if (std::ferror(file.get())) {
    error = format("%s: read failed: %s", name.c_str(), std::strerror(errno));
    return nullptr;
  }
  const bool whole_file = head.size() < kHeadBytes;

  FileFormat kind = format_wanted;
  std::string not_text;
  if (kind == FileFormat::automatic && head.compare(0, kE57SignatureBytes, kE57Signature) == 0) kind = FileFormat::e57;
  if (kind == FileFormat::automatic && !is_stdin) kind = format_by_name(path);
  if (kind == FileFormat::automatic)
    kind = looks_like_text(head, whole_file, not_text) ? FileFormat::text : FileFormat::raw;

  Bytes bytes(std::move(file), std::move(head));
  switch (kind) {
    case FileFormat::e57:
      return open_e57(name, std::move(bytes), size, error);
    case FileFormat::text:
      return std::make_unique<TextFile>(name, std::move(bytes), size);
    default:
      break;
  }
  if (size >= 0 && size % static_cast<long long>(kRecordBytes) != 0) {
    error = format(
        "%s: size %lld bytes is not a multiple of %zu, the size of an E57Record (%lld whole records, %lld "
        "bytes left over)",
        name.c_str(), size, kRecordBytes, size / static_cast<long long>(kRecordBytes),
        size % static_cast<long long>(kRecordBytes));
    if (!not_text.empty()) error += format("; nor is it text (%s); name the format with --format", not_text.c_str());
    return nullptr;
  }
  return std::make_unique<RawFile>(name, std::move(bytes), size);
}

}  // namespace demo
