// Every stage of a run is written once and fed batch by batch, so how the run
// is cut must not show: one batch, odd-sized batches, in memory or streamed,
// on one thread or several, each stage gives the same bytes (its output files)
// and the same facts (its rows and notes, but for the time spent).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "parallel.hpp"
#include "stages.hpp"

#ifndef VORDA_PROJ_DATA_DIR
#define VORDA_PROJ_DATA_DIR ""
#endif

namespace {

namespace fs = std::filesystem;

// What a run left: its files by name, and each row with its notes as text.
struct Result {
  demo::Outcome outcome = demo::Outcome::failed;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> rows;
};

struct Cut {
  const char* name;
  bool spill;
  uint32_t batch_blocks;
  unsigned threads;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The facts of a row: everything but the time, which no two runs share.
std::string facts(const demo::Row& r) {
  return demo::format("%.17g %.17g %.17g %.17g %.17g %.17g %s", r.points_in, r.points_out, r.bytes_in, r.bytes_out,
                      r.ratio, r.max_error, r.result.c_str());
}

// Notes that state times, thread counts or where the points waited.
bool timed(const std::string& note) {
  for (const char* prefix : {"threads: ", "stream: ", "index delta: decoding all lists took"})
    if (note.rfind(prefix, 0) == 0) return true;
  return false;
}

Result run(const Cut& cut, const demo::ScanShape& shape, uint32_t axis, const fs::path& out) {
  const demo::ThreadScope threads(cut.threads);
  demo::GeoOptions geo;
  geo.data_dir = VORDA_PROJ_DATA_DIR;
  const demo::CrsCheck crs = demo::check_crs(geo);
  std::string error;
  EXPECT_TRUE(demo::prepare_output(out.string(), error)) << error;

  demo::PipelineOptions options;
  options.spill = cut.spill;
  options.batch_blocks = cut.batch_blocks;
  options.axis = axis;
  options.out = out.string();
  options.geo = geo;
  options.crs = crs;
  auto source = demo::synthetic_scan(shape);
  demo::Run points;
  std::vector<std::string> names;
  bool input_read = false;
  demo::Report report;
  demo::Progress progress(false);

  Result result;
  result.outcome = demo::run_pipeline(*source, options, points, names, input_read, report, progress);
  for (const std::string& e : report.errors) ADD_FAILURE() << cut.name << ": " << e;
  for (const std::string& name : names) result.files[name] = slurp(out / name);
  for (size_t i = 0; i < report.rows.size(); ++i) {
    std::string text = facts(report.rows[i]);
    for (const demo::Note& n : report.notes)
      if (n.row == i && !timed(n.text)) text += "\n" + n.text;
    result.rows[report.rows[i].stage] = text;
  }
  return result;
}

// Each stage's outputs: the rows it reports and the files it writes.
struct Stage {
  const char* name;
  std::vector<const char*> rows;
  std::vector<const char*> files;
};
const Stage kStages[] = {
    {"pack", {"e57 pack"}, {}},
    {"split", {"split (streaming)"}, {"sample.ply", "lower.ply", "upper.ply", "preview.png"}},
    {"indexed split", {"split (indexed)"}, {}},
    {"quantize", {"quantize sample", "quantize lower", "quantize upper"}, {"sample.q14", "lower.q14", "upper.q14"}},
    {"index delta", {"index delta lower", "index delta upper"}, {"lower.idd", "upper.idd"}},
    {"index32", {"index32 pack+unpack"}, {}},
    {"georeference", {"georeference", "georeference run"}, {}},
    {"manifest", {}, {"manifest.txt"}},
};

// One batch for the whole run in memory is the reference; then batches of
// 1, 3 and 5 blocks (the last one short), streamed or not, on 1 to 4 threads.
const Cut kCuts[] = {
    {"one batch, in memory", false, 1u << 20, 1}, {"1 block, in memory", false, 1, 3},
    {"3 blocks, streamed", true, 3, 2},           {"5 blocks, streamed", true, 5, 4},
    {"one batch, streamed", true, 1u << 20, 3},
};

class PipelineBatches : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PipelineBatches, EveryStageGivesTheSameBytesHoweverTheRunIsCut) {
  // 120,000 records: some 75,000 packed points, five blocks and a short one.
  demo::ScanShape shape;
  shape.records = 120000;
  const uint32_t axis = GetParam();
  char pattern[] = "/tmp/vorda_batches.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path scratch = pattern;

  std::vector<Result> results;
  for (const Cut& cut : kCuts) {
    results.push_back(run(cut, shape, axis, scratch / cut.name));
    ASSERT_EQ(results.back().outcome, demo::Outcome::ok) << cut.name;
  }
  const Result& reference = results.front();
  for (const Stage& stage : kStages) {
    for (const char* row : stage.rows) ASSERT_TRUE(reference.rows.count(row)) << stage.name << ": no row " << row;
    for (const char* file : stage.files) ASSERT_TRUE(reference.files.count(file)) << stage.name << ": no " << file;
    for (size_t c = 1; c < results.size(); ++c) {
      for (const char* row : stage.rows)
        EXPECT_EQ(results[c].rows.at(row), reference.rows.at(row)) << stage.name << ", " << kCuts[c].name;
      for (const char* file : stage.files)
        EXPECT_TRUE(results[c].files.at(file) == reference.files.at(file))
            << stage.name << ", " << kCuts[c].name << ": " << file << " differs";
    }
  }
  EXPECT_EQ(results.back().files.size(), reference.files.size());
  fs::remove_all(scratch);
}

// x splits across the scanner's columns, z across its rows: the halves cut
// the blocks in different places.
INSTANTIATE_TEST_SUITE_P(Axes, PipelineBatches, ::testing::Values(0u, 2u));

}  // namespace
