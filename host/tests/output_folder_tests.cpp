// The output folder and the input files under hostile conditions: symlinks
// planted under the demo's file names after the folder was checked, an older
// manifest that lists what is not the demo's, a disk that fills up, and
// FIFOs where a file should be (which must be refused, not waited on).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "parallel.hpp"
#include "stages.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kNames[] = {"sample.q14", "lower.q14", "upper.q14", "lower.idd",   "upper.idd",
                              "sample.ply", "lower.ply", "upper.ply", "preview.png", "manifest.txt"};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

bool regular(const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path)); }

class OutputFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorda_output.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    out_ = scratch_ / "out";
    // A hang on a FIFO ends the test instead of the suite's time.
    alarm(60);
  }
  void TearDown() override {
    alarm(0);
    fs::remove_all(scratch_);
  }

  // A small run of the synthetic scan into out_, which prepare_output made ready.
  demo::Outcome run(std::vector<std::string>& errors, uint64_t records = 20000) {
    const demo::ThreadScope threads(2);
    demo::PipelineOptions options;
    options.out = out_.string();
    options.geo.data_dir = scratch_ / "no-proj-data";
    options.crs.state = demo::CrsCheck::no_data;
    demo::ScanShape shape;
    shape.records = records;
    auto source = demo::synthetic_scan(shape);
    demo::Run points;
    std::vector<std::string> names;
    bool input_read = false;
    demo::Report report;
    demo::Progress progress(false);
    const demo::Outcome o = demo::run_pipeline(*source, options, points, names, input_read, report, progress);
    errors = report.errors;
    return o;
  }

  fs::path scratch_, out_;
};

// A symlink under every output name, planted after the folder was checked:
// the run writes none of the files it points to, and leaves regular files.
TEST_F(OutputFolder, PlantedSymlinksRedirectNothing) {
  std::string error;
  ASSERT_TRUE(demo::prepare_output(out_.string(), error)) << error;
  fs::remove(out_ / "manifest.txt");
  for (const char* name : kNames) {
    spit(scratch_ / (std::string("outside-") + name), "not the demo's");
    fs::create_symlink(scratch_ / (std::string("outside-") + name), out_ / name);
  }
  std::vector<std::string> errors;
  ASSERT_EQ(run(errors), demo::Outcome::ok) << (errors.empty() ? "" : errors[0]);
  for (const char* name : kNames) {
    EXPECT_EQ(slurp(scratch_ / (std::string("outside-") + name)), "not the demo's") << name;
    EXPECT_TRUE(regular(out_ / name)) << name;
  }
  EXPECT_EQ(entries(out_).size(), std::size(kNames)) << "the run's private folder is left behind";
  EXPECT_EQ(slurp(out_ / "manifest.txt").rfind("# vorda_demo output\n", 0), 0u);
}

// An older run's manifest names the files to remove, and only the demo's own
// names count; a symlink among them goes, never what it points to.
TEST_F(OutputFolder, OlderRunRemovesOnlyListedFilesOfTheDemo) {
  fs::create_directories(out_);
  spit(scratch_ / "target", "outside");
  spit(scratch_ / "notes.txt", "outside notes");
  spit(out_ / "manifest.txt",
       "# vorda_demo output\nfile lower.ply points 1\nfile sample.q14 records 1 max_error 0\nfile notes.txt\n"
       "file ../notes.txt\nfile ../target\n");
  fs::create_symlink(scratch_ / "target", out_ / "lower.ply");
  spit(out_ / "sample.q14", "older");
  spit(out_ / "upper.ply", "not listed");
  spit(out_ / "notes.txt", "mine");
  // A private folder left by a killed run: its files of the demo's names go.
  fs::create_directories(out_ / ".vorda_demo.abcdef");
  spit(out_ / ".vorda_demo.abcdef" / "lower.q14", "half written");
  fs::create_directories(out_ / ".vorda_demo.ghijkl");
  spit(out_ / ".vorda_demo.ghijkl" / "keep.txt", "not the demo's");

  std::string error;
  ASSERT_TRUE(demo::prepare_output(out_.string(), error)) << error;
  EXPECT_EQ(entries(out_), (std::set<std::string>{"manifest.txt", "upper.ply", "notes.txt", ".vorda_demo.ghijkl"}));
  EXPECT_EQ(slurp(scratch_ / "target"), "outside");
  EXPECT_EQ(slurp(scratch_ / "notes.txt"), "outside notes");
  EXPECT_EQ(slurp(out_ / "notes.txt"), "mine");
  EXPECT_TRUE(fs::exists(out_ / ".vorda_demo.ghijkl" / "keep.txt"));
  EXPECT_TRUE(regular(out_ / "manifest.txt"));
}

// Folders that are not the demo's are refused and left as they are: no
// manifest, a manifest of someone else's, or one that is a symlink to the
// demo's manifest elsewhere.
TEST_F(OutputFolder, ForeignFoldersAreRefused) {
  spit(scratch_ / "theirs.txt", "# vorda_demo output\nfile lower.ply\n");
  struct Case {
    const char* name;
    const char* manifest;  // null: none; "->": a symlink to theirs.txt
  } cases[] = {{"none", nullptr}, {"other", "# a list of my own\n"}, {"linked", "->"}};
  for (const Case& c : cases) {
    const fs::path dir = scratch_ / c.name;
    fs::create_directories(dir);
    spit(dir / "lower.ply", "mine");
    if (c.manifest && std::string(c.manifest) == "->")
      fs::create_symlink(scratch_ / "theirs.txt", dir / "manifest.txt");
    else if (c.manifest)
      spit(dir / "manifest.txt", c.manifest);
    std::string error;
    EXPECT_FALSE(demo::prepare_output(dir.string(), error)) << c.name;
    EXPECT_NE(error.find("not empty and was not written by vorda_demo"), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(slurp(dir / "lower.ply"), "mine") << c.name;
  }
}

// A disk that fills up (here: a limit on the size of a file) mid-run leaves
// no truncated file, only the manifest that marks the folder as the demo's:
// whether a data file or, at the end, preview.png meets the limit.
TEST_F(OutputFolder, FailedWriteLeavesNoFile) {
  struct Case {
    uint64_t records;
    rlim_t limit;
  } cases[] = {{20000, 100000}, {300, 8000}};  // lower.ply of 264 kB; preview.png of 11.5 kB, the rest below 5 kB
  signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(demo::prepare_output(out_.string(), error)) << error;
    struct rlimit old, small = {c.limit, c.limit};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    small.rlim_max = old.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<std::string> errors;
    const demo::Outcome o = run(errors, c.records);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(o, demo::Outcome::bad_input) << c.records;
    ASSERT_FALSE(errors.empty()) << c.records;
    EXPECT_NE(errors[0].find("write failed"), std::string::npos) << errors[0];
    EXPECT_EQ(entries(out_), std::set<std::string>{"manifest.txt"}) << c.records;
    EXPECT_NE(slurp(out_ / "manifest.txt").find("incomplete"), std::string::npos);
  }
}

// A FIFO as the input or as the manifest is refused at once; stdin may
// still be a pipe.
TEST_F(OutputFolder, FifosAreRefusedWithoutWaiting) {
  fs::create_directories(out_);
  ASSERT_EQ(mkfifo((out_ / "manifest.txt").c_str(), 0600), 0);
  spit(out_ / "lower.ply", "mine");
  std::string error;
  EXPECT_FALSE(demo::prepare_output(out_.string(), error));
  EXPECT_NE(error.find("not empty and was not written by vorda_demo"), std::string::npos) << error;

  const fs::path fifo = scratch_ / "points.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (demo::FileFormat format : {demo::FileFormat::automatic, demo::FileFormat::raw, demo::FileFormat::e57}) {
    error.clear();
    EXPECT_EQ(demo::open_file(fifo.string(), format, error), nullptr);
    EXPECT_NE(error.find("points.txt: not a regular file"), std::string::npos) << error;
  }
}

}  // namespace
