// The inputs of a run: any supported input opened as a stream of 40-byte
// E57Records, read a batch at a time. Shared by the programs of apps/; it
// knows nothing of the stages that consume the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace demo {

constexpr size_t kRecordBytes = 40;  // E57Record
constexpr uint64_t kUnknownRecords = UINT64_MAX;

// A stream of 40-byte E57Records: the synthetic scan or a file.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Writes up to `max` records to `out`; returns how many, 0 at the end or on
  // malformed input (then error() is set).
  virtual size_t read(uint8_t* out, size_t max) = 0;
  // How far through the input, 0 .. 1, for the progress line.
  virtual double progress() const = 0;
  // One line that says what is being read.
  virtual std::string describe() const = 0;
  // Whether a record the packer refuses is the input's fault (a file) or the
  // host's (its own generator).
  virtual bool is_file() const = 0;
  // For the machine-readable summary: the path ("" for the synthetic scan),
  // the format's name, the records read so far and the scans they came from.
  virtual std::string path() const = 0;
  virtual std::string format_name() const = 0;
  virtual uint64_t records() const = 0;
  // How many records the source will yield at most, known before the first
  // read: the synthetic scan's length, a raw file's size / 40, an E57 file's
  // record counts, a bound from a text file's size; kUnknownRecords for a
  // pipe. The run's memory follows from it, not from the bytes of a file.
  virtual uint64_t expected_records() const = 0;
  virtual uint64_t scans() const { return 1; }
  // A source that decodes a file format names its row in the report (its
  // read rate beside the pack rate) and counts the file bytes it read.
  virtual std::string read_stage() const { return std::string(); }
  virtual uint64_t bytes_read() const { return 0; }
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

struct ScanShape {
  uint64_t records = 3000000;
  uint64_t seed = 20260101;
};
std::unique_ptr<RecordSource> synthetic_scan(const ScanShape& shape);

// Opens `path` for reading (relative to the folder descriptor `dir`, or
// AT_FDCWD) when it is a regular file. A FIFO or device is refused without
// waiting for a writer: the open does not block, and the descriptor blocks
// again once it is known to be a file. Returns the descriptor (close-on-exec),
// -1 when the open failed (errno says why) or -2 for anything but a regular
// file. `follow_links` false refuses a symlink as the last part (ELOOP).
int open_regular_file(int dir, const char* path, bool follow_links);

// How to read a file. `automatic` goes by the name where it says something
// (.txt, .xyz, .csv in any case are text) and by the content otherwise.
enum class FileFormat { automatic, raw, text, e57 };
// Opens a file ("-" is stdin) of raw E57Records or of "x y z intensity r g b"
// lines; returns null and sets `error` when the file cannot be used at all.
std::unique_ptr<RecordSource> open_file(const std::string& path, FileFormat format, std::string& error);
// Opens an E57 file (e57_input.cpp): every scan in turn.
std::unique_ptr<RecordSource> open_e57(const std::string& path, std::string& error);

}  // namespace demo
