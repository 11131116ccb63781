// A run streams by itself on the records its input will yield, not on the
// bytes of the file: an E57 record of constant fields takes a bit or less,
// so a 16 MB file can hold 134 million records (5.4 GB of E57Records), which
// an in-memory run would keep whole. Sparse files stand in for large ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "input.hpp"
#include "parallel.hpp"

#if VORDA_HOST_TEST_E57
#include "e57_writer.hpp"
#endif

namespace {

namespace fs = std::filesystem;

class StreamDecision : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorda_stream.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // Opens `name` as the demo does and returns what the source expects.
  uint64_t expected(const std::string& name, bool& streams) {
    std::string error;
    auto source = demo::open_file((scratch_ / name).string(), demo::FileFormat::automatic, error);
    EXPECT_NE(source, nullptr) << error;
    if (!source) return 0;
    streams = demo::streams_by_itself(*source);
    return source->expected_records();
  }

  // A file of `bytes` that takes no room: zeros, except `head` at the start.
  void sparse(const std::string& name, uint64_t bytes, const std::string& head = "") {
    const int fd = open((scratch_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
    close(fd);
  }

  fs::path scratch_;
};

TEST_F(StreamDecision, RawAndTextFilesByTheRecordsTheyCanHold) {
  constexpr uint64_t kLimit = demo::kStreamAboveRecords;
  struct Case {
    const char* name;
    uint64_t bytes;
    uint64_t records;
    bool streams;
  } cases[] = {
      {"at.raw", 40 * kLimit, kLimit, false},
      {"above.raw", 40 * (kLimit + 1), kLimit + 1, true},
      // A text line of a point takes 14 bytes at the least ("0 0 0 0 0 0 0\n"),
      // the last one 13: 1.4 GB of text may hold 100 million points.
      {"at.txt", 14 * kLimit - 1, kLimit, false},
      {"above.txt", 14 * kLimit + 13, kLimit + 1, true},
  };
  for (const Case& c : cases) {
    sparse(c.name, c.bytes);
    bool streams = !c.streams;
    EXPECT_EQ(expected(c.name, streams), c.records) << c.name;
    EXPECT_EQ(streams, c.streams) << c.name;
  }
}

TEST_F(StreamDecision, SyntheticScanByItsLength) {
  for (uint64_t n : {demo::kStreamAboveRecords, demo::kStreamAboveRecords + 1}) {
    demo::ScanShape shape;
    shape.records = n;
    EXPECT_EQ(demo::streams_by_itself(*demo::synthetic_scan(shape)), n > demo::kStreamAboveRecords);
  }
}

#if VORDA_HOST_TEST_E57
// A file of a few kilobytes whose scans claim 134 million records between
// them streams; the reader refuses a claim its sections cannot hold when the
// scan is read, so the claim is also the most the run will get.
TEST_F(StreamDecision, E57FileByItsRecordCounts) {
  auto scan = [](const char* name, uint64_t claimed) {
    e57w::ScanSpec s;
    s.name = s.guid = name;
    s.records = 0;
    s.record_count_in_xml = claimed;
    e57w::FieldSpec x = e57w::field("cartesianX", e57w::Type::float64), y = x, z = x;
    y.name = "cartesianY";
    z.name = "cartesianZ";
    s.fields = {x, y, z};
    return s;
  };
  struct Case {
    const char* name;
    std::vector<uint64_t> counts;
    uint64_t records;
    bool streams;
  } cases[] = {
      {"small.e57", {1000, 2000}, 3000, false},
      {"constant.e57", {134217728}, 134217728, true},
      {"two.e57", {60000000, 60000000}, 120000000, true},
      {"overflowing.e57", {UINT64_MAX - 1, 5}, UINT64_MAX, true},
  };
  for (const Case& c : cases) {
    std::vector<e57w::ScanSpec> scans;
    for (size_t i = 0; i < c.counts.size(); ++i) scans.push_back(scan(i ? "b" : "a", c.counts[i]));
    const std::vector<uint8_t> bytes = e57w::write_file(scans);
    std::ofstream(scratch_ / c.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bool streams = !c.streams;
    EXPECT_EQ(expected(c.name, streams), c.records) << c.name;
    EXPECT_EQ(streams, c.streams) << c.name;
    EXPECT_LT(fs::file_size(scratch_ / c.name), 8192u) << c.name;
  }
}
#endif

}  // namespace
