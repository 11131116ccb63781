// The stages of the example host and what they hand one another. A stage
// calls one library through its public header and adds its rows to the
// report; run_pipeline (parallel.hpp) chains them, in memory or streamed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input.hpp"

namespace demo {

constexpr size_t kPointBytes = 29;  // RawPoint
constexpr size_t kIndexBytes = 8;   // point index, unsigned 64-bit little-endian

// How a stage ended. The exit code of the demo follows from the worst one.
enum class Outcome {
  ok,
  skipped,    // the stage could not run here (no PROJ data, a box too large); not a fault
  bad_input,  // the input file is missing or malformed
  failed,     // a library call failed or its result did not check out
};

// ---- Report ---------------------------------------------------------------

// One row of the summary table. Negative numbers print as "-".
struct Row {
  std::string stage;
  double points_in = -1, points_out = -1;
  double bytes_in = -1, bytes_out = -1;
  double ratio = -1;          // bytes in / bytes out
  double max_error = -1;      // metres
  double seconds = -1;        // time spent inside the library calls
  std::string result = "ok";  // or "skipped", "partial", "refused", "FAILED"
};

// A fact worth a line under the table. It belongs to the row that was added
// last when it was noted (the machine-readable summary lists it there).
struct Note {
  size_t row;
  std::string text;
  bool text_only = false;  // a line of a table in the notes, left out of --json
};

struct Report {
  std::vector<Row> rows;
  std::vector<Note> notes;
  std::vector<std::string> errors;  // what went wrong, printed to stderr
  std::vector<std::string> terms;   // legend entries the notes used, by key
  void note(std::string text, bool text_only = false) {
    notes.push_back({rows.empty() ? 0 : rows.size() - 1, std::move(text), text_only});
  }
  void error(std::string text) { errors.push_back(std::move(text)); }
  // Asks for the legend's entry `key` (see print_legend) to be printed.
  void term(const char* key) {
    for (const std::string& t : terms)
      if (t == key) return;
    terms.emplace_back(key);
  }
};

void print_table(const std::vector<Row>& rows);
// The legend: the table's columns and results, then every term of the notes
// that asked for one.
void print_legend(const Report& report);
std::string group(uint64_t n);  // 1234567 -> "1,234,567"
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A coordinate or length for a message: `decimals` places while the number
// is of a size a survey has, else 7 significant digits with an exponent.
std::string number(double v, int decimals = 3);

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
  uint64_t count = 0, skipped = 0;
  double box_min[3] = {0, 0, 0}, box_max[3] = {0, 0, 0};
};

// The box the quantized encoder is given for a run's points: the run's box
// with each maximum raised by quantize_box_max. False (and nothing set) when
// an axis spans more than 24-bit counts of 0.1 mm reach; `wide_axis` then
// names it, if not null. The manifest and --json record this box.
bool quantize_box(const Run& run, double box_min[3], double box_max[3], int* wide_axis = nullptr);
// A box maximum the encoder accepts for every coordinate in lo .. hi (see
// quantize_stage.cpp for the bound); hi itself when the box is narrow
// enough for the encoder's slack to cover the rounding.
double quantize_box_max(double lo, double hi);

// The split of a run: the sample kept whole, the halves counted (their
// points go to the outputs batch by batch).
struct Split {
  uint32_t axis = 0;
  double value = 0;
  std::vector<uint8_t> samples;  // RawPoints
  uint64_t sample_count = 0, lower_count = 0, upper_count = 0;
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

// Where packed points go instead of run.points (the streaming mode's file);
// returns false with the reason when they cannot be kept.
using PointSink = std::function<bool(const uint8_t* points, size_t count, std::string& error)>;
Outcome e57_stage(RecordSource& source, Run& run, Report& report, Progress& progress, const PointSink* sink = nullptr);
// The sample count a run of `points` gets: `asked` (-1: the default, 16384
// at most one point in 64); and the note that says why the split took fewer.
uint64_t sample_count_for(int64_t asked, uint64_t points);
void note_samples(int64_t asked, uint64_t wanted, uint64_t points, const Split& split, Report& report);

struct GeoOptions {
  std::string data_dir;
  bool data_dir_named = false;  // by --proj-data or VORDA_PROJ_DATA, not found at build time
  int32_t source_epsg = 32632;
  bool epsg_named = false;      // by --epsg; the default CRS is only a guess for a file
  bool built_in_sample = true;  // points known to lie inside the source CRS's area of use
};

// What the CRS check before the run found.
struct CrsCheck {
  enum State { usable, no_data, bad } state = no_data;
  std::string name;               // the CRS's name when usable
  std::string problem;            // why not, when not usable
  double area[4] = {0, 0, 0, 0};  // west, south, east, north in degrees
};
// Checks the source CRS and the data directory before any work, so that a
// bad --epsg or --proj-data ends the run at once. no_data: the build-time
// directory is missing, the stage will be skipped.
CrsCheck check_crs(const GeoOptions& options);
Outcome georeference_stage(const Split& split, const GeoOptions& options, const CrsCheck& crs, Report& report,
                           Progress& progress);

// ---- Output ---------------------------------------------------------------

// Makes `dir` (with its parents) ready before any work: an empty or new
// folder, or one the demo wrote before, whose files of the demo are removed
// so that none of an older run survives. A provisional manifest marks the
// folder as the demo's until the run writes the real one.
bool prepare_output(const std::string& dir, std::string& error);

// The output files as the parts of the run are made, batch by batch; the
// bytes do not depend on how the run was cut.
class OutputWriter {
 public:
  OutputWriter();
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;
  // Creates the files in `dir` (made ready by prepare_output); the .q14
  // files only when the run is `quantized`. The run's box and the split
  // place the preview.
  bool open(const std::string& dir, bool quantized, const Run& run, uint32_t axis, double value, std::string& error);
  // Appends quantized records to set 0 sample, 1 lower, 2 upper.
  bool quantized(int set, const uint8_t* records, size_t bytes, std::string& error);
  // Appends index delta streams to half 0 lower, 1 upper.
  bool lists(int half, const uint8_t* streams, size_t bytes, std::string& error);
  // Appends RawPoints to part 0 sample, 1 lower, 2 upper (its PLY file and,
  // for a half, the preview).
  bool points(int part, const uint8_t* points, uint64_t count, std::string& error);
  // Writes the PLY files' counts, preview.png and the manifest; `files`
  // receives the names.
  bool finish(const std::vector<Quantized>& sets, const std::vector<Compressed>& compressed, const Run& run,
              const Split& split, std::vector<std::string>& files, std::string& error);
  // Removes the files begun (a failed run leaves no half-made output).
  void discard();

 private:
  struct State;
  bool append(int file, const uint8_t* bytes, size_t n, std::string& error);
  std::FILE* create(const char* name, std::string& error);
  std::unique_ptr<State> s_;
};

// preview.png: a top view of the split (a side view for a split on z),
// drawn from counts of points per pixel that the halves add to as they
// come, in memory bounded by the picture's size.
class Preview {
 public:
  struct Geometry;
  Preview(const Run& run, uint32_t axis, double value);
  ~Preview();
  void add(int half, const uint8_t* points, uint64_t count);  // 0 lower, 1 upper
  // Draws the picture with the sample and the counts of `split` into `f`
  // (`path` names it in messages).
  bool write(std::FILE* f, const std::string& path, const Split& split, std::string& error) const;

 private:
  std::unique_ptr<Geometry> g_;
  std::vector<uint32_t> hits_[2];
};

// ---- The machine-readable summary -----------------------------------------

struct Summary {
  std::string version;
  const RecordSource* source = nullptr;
  const Run* run = nullptr;
  const Report* report = nullptr;
  int32_t epsg = 0;
  std::string crs_name;
  std::string out_dir;
  std::vector<std::string> out_files;
  double wall_ms = 0;
  int exit_status = 0;
};
// The whole summary as one JSON object on stdout.
void print_json(const Summary& summary);

}  // namespace demo
