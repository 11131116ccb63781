// The stages of the example host and what they hand one another. Each stage
// lives in its own file, calls one library through its public header and adds
// its rows to the report; main() chains them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace demo {

constexpr size_t kRecordBytes = 40;  // E57Record
constexpr size_t kPointBytes = 29;   // RawPoint
constexpr size_t kIndexBytes = 8;    // point index, unsigned 64-bit little-endian

// How a stage ended. The exit code of the demo follows from the worst one.
enum class Outcome {
  ok,
  skipped,    // the stage could not run here (no PROJ data, a box too large); not a fault
  bad_input,  // the input file is missing or malformed
  failed,     // a library call failed or its result did not check out
};

// ---- Input ----------------------------------------------------------------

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

enum class FileFormat { by_extension, raw, text };
// Opens a file of raw E57Records or of "x y z intensity r g b" lines; returns
// null and sets `error` when the file cannot be used at all.
std::unique_ptr<RecordSource> open_file(const std::string& path, FileFormat format, std::string& error);
// Opens an E57 file (e57_input.cpp): every scan in turn.
std::unique_ptr<RecordSource> open_e57(const std::string& path, std::string& error);

// ---- Report ---------------------------------------------------------------

// One row of the summary table. Negative numbers print as "-".
struct Row {
  std::string stage;
  double points_in = -1, points_out = -1;
  double bytes_in = -1, bytes_out = -1;
  double ratio = -1;      // bytes in / bytes out
  double max_error = -1;  // metres
  double seconds = -1;    // time spent inside the library calls
  std::string result = "ok";  // or "skipped", "partial", "FAILED"
};

struct Report {
  std::vector<Row> rows;
  std::vector<std::string> notes;   // facts worth a line under the table
  std::vector<std::string> errors;  // what went wrong, printed to stderr
  void note(std::string text) { notes.push_back(std::move(text)); }
  void error(std::string text) { errors.push_back(std::move(text)); }
};

void print_table(const std::vector<Row>& rows);
std::string group(uint64_t n);  // 1234567 -> "1,234,567"
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A one-line progress display on stderr, shown only on a terminal.
class Progress {
 public:
  explicit Progress(bool enabled);
  void update(const char* what, double fraction);
  void clear();

 private:
  bool enabled_;
  int last_percent_ = -1;
  const char* last_what_ = nullptr;
  bool shown_ = false;
};

// ---- Data between the stages ----------------------------------------------

// The packed run: RawPoints back to back and the box of the packed points.
struct Run {
  std::vector<uint8_t> points;
  uint64_t count = 0;
  double box_min[3] = {0, 0, 0}, box_max[3] = {0, 0, 0};
};

// The streaming split's output, the halves gathered block after block.
struct Split {
  uint32_t axis = 0;
  double value = 0;
  std::vector<uint8_t> samples, lower, upper;  // RawPoints
  uint64_t sample_count = 0, lower_count = 0, upper_count = 0;
};

// The indexed split's halves as index lists, one list per block (at most
// 16384 entries, strictly increasing run positions).
struct IndexLists {
  std::vector<uint64_t> indices;  // all lists back to back
  std::vector<uint32_t> sizes;    // entries of each list
};
struct IndexedSplit {
  IndexLists lower, upper;
};

// Quantized records of one set of points.
struct Quantized {
  std::string name;
  int32_t stride = 14;
  std::vector<uint8_t> records;
  uint64_t count = 0;
  double box_min[3] = {0, 0, 0}, box_max[3] = {0, 0, 0};
  double max_error = 0;
};

// Compressed index lists of one half: idd streams back to back.
struct Compressed {
  std::string name;
  std::vector<uint8_t> streams;
  uint64_t lists = 0, indices = 0;
};

// ---- Stages ---------------------------------------------------------------

Outcome e57_stage(RecordSource& source, Run& run, Report& report, Progress& progress);
Outcome split_stage(const Run& run, uint32_t axis, uint32_t sample_count, Split& split, Report& report,
                    Progress& progress);
Outcome indexed_split_stage(const Run& run, const Split& split, IndexedSplit& indexed, Report& report,
                            Progress& progress);
Outcome quantize_stage(const Run& run, const Split& split, std::vector<Quantized>& sets, Report& report,
                       Progress& progress);
Outcome index_stage(const IndexedSplit& indexed, std::vector<Compressed>& compressed, Report& report,
                    Progress& progress);

struct GeoOptions {
  std::string data_dir;
  int32_t source_epsg = 32632;
  bool built_in_sample = true;  // points known to lie inside the source CRS's area of use
};
Outcome georeference_stage(const Split& split, const GeoOptions& options, Report& report, Progress& progress);

// Writes the quantized records and compressed lists to `dir` with a manifest.
bool write_output(const std::string& dir, const std::vector<Quantized>& sets,
                  const std::vector<Compressed>& compressed, const Run& run, const Split& split,
                  std::string& error);

}  // namespace demo
