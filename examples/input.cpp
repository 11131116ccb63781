// Input files: raw 40-byte E57Records back to back, or text lines of
// "x y z intensity r g b". Both are read in pieces, so a file of any size
// streams through the packer without being held twice.
#include <sys/stat.h>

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

// Closes the FILE when the source goes.
struct FileCloser {
  // The null check keeps a direct call harmless, because fclose on a null pointer is undefined.
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads fixed-size records. open_file() has already checked that the size is a whole number of
// records, so records_ is exact and a short read here means trouble, not the normal end.
class RawFile final : public RecordSource {
 public:
  RawFile(std::string path, File file, uint64_t records)
      : path_(std::move(path)), file_(std::move(file)), records_(records) {}

  // Returns 0 both at the end and on failure; only a non-empty error_ tells the caller which of
  // the two it was.
  size_t read(uint8_t* out, size_t max) override {
    const uint64_t left = records_ - done_;
    // Asks for no more than what is left, so bytes appended to the file after it was opened are
    // not read. With 10 records, 8 done and max 4, want is 2.
    const size_t want = left < max ? static_cast<size_t>(left) : max;
    if (want == 0) return 0;
    const size_t got = std::fread(out, kRecordBytes, want, file_.get());
    if (got != want) {
      // The position counts whole records only: 100 done and 3 more read gives byte 4120. ferror()
      // separates a real I/O error from an early end of file, for which errno would mean nothing.
      error_ = format("%s: read failed at byte %llu: %s", path_.c_str(),
                      static_cast<unsigned long long>((done_ + got) * kRecordBytes),
                      std::ferror(file_.get()) ? std::strerror(errno) : "file shrank while being read");
      return 0;
    }
    done_ += got;
    return got;
  }
  // An empty file counts as finished, which also avoids dividing 0 by 0.
  double progress() const override {
    return records_ ? static_cast<double>(done_) / static_cast<double>(records_) : 1.0;
  }
  std::string describe() const override {
    return format("%s: %s raw E57Records", path_.c_str(), group(records_).c_str());
  }
  bool is_file() const override { return true; }

 private:
  std::string path_;
  File file_;
  // records_ is fixed when the file is opened; done_ counts the records handed out and never
  // passes it.
  uint64_t records_, done_ = 0;
};

// Parses one whole field as T; false on trailing junk or overflow.
template <typename T>
bool parse(std::string_view field, T& value) {
  // from_chars takes no leading blank and no "+", ignores the locale, and accepts a minus sign
  // only for signed types, so "-1" fails as an unsigned colour.
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The end test catches a number with a tail: "12abc" converts to 12 but stops at the "a".
  return ec == std::errc() && end == field.data() + field.size();
}

class TextFile final : public RecordSource {
 public:
  TextFile(std::string path, File file, long long size) : path_(std::move(path)), file_(std::move(file)), size_(size) {}

  // Fills `out` until it holds max records or the file ends. A malformed line returns 0 even when
  // earlier lines of the same call were already copied, so the caller must then ignore the buffer.
  size_t read(uint8_t* out, size_t max) override {
    size_t n = 0;
    std::string line;
    while (n < max && next_line(line)) {
      // Starts at zero for each line, so members that the text format doesn't carry reach the
      // packer as zeros.
      E57Record r{};
      std::string problem;
      if (!parse_line(line, r, problem)) {
        error_ = format("%s:%llu: %s", path_.c_str(), static_cast<unsigned long long>(line_), problem.c_str());
        return 0;
      }
      // A skipped line takes no slot in `out`, so a return of 0 without an error does mean the end
      // of the file, however many comments come in a row.
      if (skip_) continue;
      // Copied as bytes because `out` is a plain byte buffer with no promise of alignment for a
      // record.
      std::memcpy(out + n * kRecordBytes, &r, kRecordBytes);
      ++n;
      ++records_;
    }
    return n;
  }
  double progress() const override {
    return size_ > 0 ? static_cast<double>(offset_) / static_cast<double>(size_) : 1.0;
  }
  std::string describe() const override {
    return format("%s: text, %s points on %s lines", path_.c_str(), group(records_).c_str(), group(line_).c_str());
  }
  bool is_file() const override { return true; }

 private:
  // Reads the next line without its end; false at the end of the file.
  bool next_line(std::string& line) {
    line.clear();
    // An int, not a char, so that the byte 0xFF is not mistaken for EOF.
    int c;
    // Tells a blank line from the end of the file: "a\nb" gives two lines although the last has no
    // newline, and "a\n" gives just one.
    bool any = false;
    while ((c = std::fgetc(file_.get())) != EOF) {
      any = true;
      ++offset_;
      if (c == '\n') break;
      line.push_back(static_cast<char>(c));
    }
    if (!any) return false;
    // Counted before the line is parsed, so error messages number lines from 1, blank and comment
    // lines included.
    ++line_;
    // Drops the carriage return of files with CRLF line ends, which would otherwise stick to the
    // last field and make it fail to parse.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

  // Fills r from one line; sets skip_ for blank and comment lines.
  bool parse_line(const std::string& line, E57Record& r, std::string& problem) {
    // Views into `line`, valid only while that string is left alone. The eighth slot lets one
    // surplus field be stored and still be seen as too many.
    std::string_view fields[8];
    size_t count = 0, i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ',')) ++i;
      const size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',') ++i;
      // Separators count as runs, so "1,,2" is two fields, and trailing separators leave an empty
      // stretch that is not a field.
      if (i > start) {
        // A ninth field has no slot: the count goes to 9 and the scan stops, which is enough for
        // the "more than 7" message.
        if (count == 8) {
          ++count;
          break;
        }
        fields[count++] = std::string_view(line).substr(start, i - start);
      }
    }
    // Stored fields are never empty, so looking at the first character is valid once count is not
    // 0. A "#" further along the line does not start a comment.
    skip_ = count == 0 || fields[0][0] == '#';
    if (skip_) return true;
    if (count != 7) {
      problem = count > 7 ? "more than 7 fields; expected \"x y z intensity r g b\""
                          : format("%zu fields; expected 7, \"x y z intensity r g b\"", count);
      return false;
    }
    static const char* const names[] = {"x", "y", "z", "intensity", "r", "g", "b"};
    double v[4];
    for (int k = 0; k < 4; ++k) {
      if (!parse(fields[k], v[k])) {
        // A string_view has no terminating zero, hence the explicit length, which printf wants as
        // an int.
        problem = format("%s \"%.*s\" is not a number (or out of range)", names[k], static_cast<int>(fields[k].size()), fields[k].data());
        return false;
      }
      // from_chars reads "inf" and "nan" as valid doubles, so they have to be refused separately.
      if (!std::isfinite(v[k])) {
        problem = format("%s \"%.*s\" is not finite", names[k], static_cast<int>(fields[k].size()), fields[k].data());
        return false;
      }
    }
    // Intensity is parsed as a double, so "128.0" and "1e2" pass while "12.5" does not.
    if (v[3] < 0 || v[3] > 255 || v[3] != std::floor(v[3])) {
      problem = format("intensity \"%.*s\" is not a whole number from 0 to 255", static_cast<int>(fields[3].size()),
                       fields[3].data());
      return false;
    }
    unsigned colour[3];
    for (int k = 0; k < 3; ++k) {
      const std::string_view f = fields[4 + k];
      // Colours are parsed as unsigned integers and are stricter than intensity: "128.0" fails on
      // its tail and "256" on the range.
      if (!parse(f, colour[k]) || colour[k] > 255) {
        problem = format("%s \"%.*s\" is not a whole number from 0 to 255", names[4 + k], static_cast<int>(f.size()),
                         f.data());
        return false;
      }
    }
    // The record is filled only after every field has passed.
    r.x = v[0];
    r.y = v[1];
    r.z = v[2];
    r.intensity = v[3];
    r.red = static_cast<uint8_t>(colour[0]);
    r.green = static_cast<uint8_t>(colour[1]);
    r.blue = static_cast<uint8_t>(colour[2]);
    return true;
  }

  std::string path_;
  File file_;
  long long size_;
  long long offset_ = 0;
  uint64_t line_ = 0, records_ = 0;
  // Set by parse_line() and read by read() straight after; it describes the latest line only.
  bool skip_ = false;
};

bool ends_with(const std::string& s, const char* tail) {
  // The length test comes first because s.size() - n would wrap around for a string shorter than
  // the tail. The comparison is case-sensitive, so "SCAN.TXT" does not match ".txt".
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

std::unique_ptr<RecordSource> open_file(const std::string& path, FileFormat format_wanted, std::string& error) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = format("%s: cannot open: %s", path.c_str(), std::strerror(errno));
    return nullptr;
  }
  struct stat info;
  // Asks about the open handle, not the path, so the size belongs to the very file that will be
  // read. Pipes and devices are refused: the size sets the record count, and the signature check
  // needs a rewind.
  if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
    error = format("%s: not a regular file", path.c_str());
    return nullptr;
  }
  const long long size = static_cast<long long>(info.st_size);
  char signature[8] = {};
  // The signature is looked at only when no format was asked for, and then it wins over the file
  // name. A file under 8 bytes cannot match.
  if (format_wanted == FileFormat::by_extension && std::fread(signature, 1, 8, file.get()) == 8 &&
      std::memcmp(signature, "ASTM-E57", 8) == 0)
    return open_e57(path, error);
  // Goes back over the bytes that the signature check consumed; rewind() also clears the
  // end-of-file mark that a very short file leaves.
  std::rewind(file.get());
  FileFormat kind = format_wanted;
  if (kind == FileFormat::by_extension)
    kind = ends_with(path, ".txt") || ends_with(path, ".xyz") ? FileFormat::text : FileFormat::raw;
  if (kind == FileFormat::text) return std::make_unique<TextFile>(path, std::move(file), size);

  // A size of 100 bytes is refused as 2 whole records with 20 bytes left over. An empty file
  // passes and gives a source that ends at once.
  if (size % static_cast<long long>(kRecordBytes) != 0) {
    error = format("%s: size %lld bytes is not a multiple of %zu, the size of an E57Record (%lld whole records, %lld "
                   "bytes left over)",
                   path.c_str(), size, kRecordBytes, size / static_cast<long long>(kRecordBytes),
                   size % static_cast<long long>(kRecordBytes));
    return nullptr;
  }
  return std::make_unique<RawFile>(path, std::move(file), static_cast<uint64_t>(size) / kRecordBytes);
}

}  // namespace demo
