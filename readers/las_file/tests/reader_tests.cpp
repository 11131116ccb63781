// Round trips through the test writer: every version and point format, the
// scale and offset, the depth rule for colour and intensity, the withheld
// flag, the 64-bit counts, the record directory, and reads in any chunking,
// by range and from several threads, all giving the same records.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cmath>
#include <thread>

#include "test_support.hpp"

namespace {

using vlft::Opened;
using vlft::rec;

// Points whose values cover the depth rule's edges: 16-bit colours and
// intensities (65535, 65280, 256 and 255 among them).
std::vector<lasw::Point> sample_points(size_t n) {
  std::vector<lasw::Point> pts(n);
  const uint16_t values[] = {0, 255, 256, 257, 4095, 32768, 65280, 65535};
  for (size_t i = 0; i < n; ++i) {
    lasw::Point& p = pts[i];
    p.x = -1234.567 + 0.001 * static_cast<double>(i * 7919 % 100003);
    p.y = 2000000.125 - 0.013 * static_cast<double>(i);
    p.z = 12.5 + 0.002 * static_cast<double>(i % 91);
    p.intensity = values[i % 8];
    p.red = values[(i + 1) % 8];
    p.green = values[(i + 3) % 8];
    p.blue = values[(i + 5) % 8];
    p.withheld = i % 5 == 3;
  }
  return pts;
}

// What a record must hold for point `p` of a file written with `s`.
void expect_record(const lasw::Spec& s, const lasw::Point& p, const uint8_t* out, unsigned colour_shift,
                   unsigned intensity_shift) {
  const vlft::Rec r = rec(out);
  const double x = static_cast<double>(lasw::stored(p.x, s.scale[0], s.offset[0])) * s.scale[0] + s.offset[0];
  const double y = static_cast<double>(lasw::stored(p.y, s.scale[1], s.offset[1])) * s.scale[1] + s.offset[1];
  const double z = static_cast<double>(lasw::stored(p.z, s.scale[2], s.offset[2])) * s.scale[2] + s.offset[2];
  EXPECT_EQ(r.x, x);
  EXPECT_EQ(r.y, y);
  EXPECT_EQ(r.z, z);
  const auto byte = [](unsigned v, unsigned shift) { return std::min(v >> shift, 255u); };
  EXPECT_EQ(r.intensity, static_cast<double>(byte(p.intensity, intensity_shift)));
  const bool colour = lasw::colour_at(s.format) != 0;
  EXPECT_EQ(r.red, colour ? byte(p.red, colour_shift) : 0u);
  EXPECT_EQ(r.green, colour ? byte(p.green, colour_shift) : 0u);
  EXPECT_EQ(r.blue, colour ? byte(p.blue, colour_shift) : 0u);
  EXPECT_EQ(r.colour_invalid, colour ? 0 : 1);
  EXPECT_EQ(r.intensity_invalid, 0);
  EXPECT_EQ(r.point_invalid, p.withheld ? 1 : 0);
  EXPECT_EQ(r.reserved0, 0);
  EXPECT_EQ(r.reserved1, 0);
}

// A reader that takes a field from the wrong offset, mixes up the two
// families' flag bytes or miscounts the record length (extra bytes) fails
// here for some version and format.
TEST(LasRead, EveryVersionAndFormatRoundTrips) {
  struct Case {
    unsigned minor, format, extra;
  };
  const Case cases[] = {{0, 0, 0},  {0, 1, 3}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0},  {2, 1, 0}, {2, 2, 0},
                        {2, 2, 14}, {2, 3, 0}, {3, 4, 0}, {3, 5, 2}, {4, 0, 0},  {4, 3, 0}, {4, 6, 0},
                        {4, 7, 0},  {4, 7, 4}, {4, 8, 0}, {4, 9, 0}, {4, 10, 0}, {4, 10, 9}};
  const std::vector<lasw::Point> pts = sample_points(101);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "LAS 1." << c.minor << " format " << c.format << " extra " << c.extra);
    lasw::Spec s;
    s.minor = c.minor;
    s.format = c.format;
    s.extra_bytes = c.extra;
    s.offset[0] = -1000;
    s.offset[1] = 2000000;
    Opened f(lasw::write(s, pts));
    ASSERT_EQ(f.status, VLF_STATUS_OK) << f.message;
    const VlfInfo info = f.info();
    EXPECT_EQ(info.version_major, 1u);
    EXPECT_EQ(info.version_minor, c.minor);
    EXPECT_EQ(info.point_format, c.format);
    EXPECT_EQ(info.record_length, lasw::record_bytes(s));
    EXPECT_EQ(info.point_count, pts.size());
    EXPECT_EQ(info.point_offset, lasw::point_offset(s));
    EXPECT_EQ(info.colour_depth, lasw::colour_at(c.format) ? 16u : 0u);
    EXPECT_EQ(info.intensity_depth, 16u);
    EXPECT_STREQ(info.generating_software, "las_writer");
    EXPECT_EQ(info.file_source_id, c.minor >= 1 ? 7u : 0u);
    const std::vector<uint8_t> all = vlft::read_all(f.reader, 13);
    ASSERT_EQ(all.size(), pts.size() * VLF_RECORD_SIZE);
    for (size_t i = 0; i < pts.size(); ++i) expect_record(s, pts[i], all.data() + i * VLF_RECORD_SIZE, 8, 8);
  }
}

// The coordinate is the stored integer times the scale plus the offset in
// doubles, and the header's scale, offset and bounds reach the host as
// stored.
TEST(LasRead, ScaleAndOffsetApplyPerAxis) {
  lasw::Spec s;
  s.scale[0] = 0.01;
  s.scale[1] = 0.25;
  s.scale[2] = 1e-7;
  s.offset[0] = 1e6;
  s.offset[1] = -500;
  s.offset[2] = 0.5;
  std::vector<lasw::Point> pts(3);
  pts[0] = {1e6 + 21474836.47, -500 - 0.25 * 2147483648.0, 0.5 + 214.7483647};  // the int32 extremes
  pts[1] = {1e6 - 21474836.48, -500 + 0.25 * 2147483647.0, 0.5 - 214.7483648};
  pts[2] = {1e6, -500, 0.5};
  Opened f(lasw::write(s, pts));
  ASSERT_EQ(f.status, VLF_STATUS_OK) << f.message;
  const VlfInfo info = f.info();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(info.scale[k], s.scale[k]);
    EXPECT_EQ(info.offset[k], s.offset[k]);
  }
  EXPECT_EQ(info.max[0], pts[0].x);
  EXPECT_EQ(info.min[0], pts[1].x);
  EXPECT_EQ(info.min[1], pts[0].y);
  const std::vector<uint8_t> all = vlft::read_all(f.reader);
  ASSERT_EQ(all.size(), 3u * VLF_RECORD_SIZE);
  EXPECT_EQ(rec(all.data()).x, 2147483647.0 * 0.01 + 1e6);
  EXPECT_EQ(rec(all.data()).y, -2147483648.0 * 0.25 - 500);
  EXPECT_EQ(rec(all.data() + 40).z, -2147483648.0 * 1e-7 + 0.5);
  for (size_t i = 0; i < 3; ++i) expect_record(s, pts[i], all.data() + i * VLF_RECORD_SIZE, 8, 8);
}

// The depth rule: 16-bit values keep their high byte, files whose values
// never exceed 255 are read as they are, colour and intensity decided
// apart, and the open flags override the pre-scan.
TEST(LasRead, DepthRuleForColourAndIntensity) {
  struct Case {
    const char* name;
    uint16_t max_colour, max_intensity;
    uint32_t flags;
    unsigned colour_depth, intensity_depth;
  };
  const Case cases[] = {
      {"8-bit colours and intensity", 255, 255, 0, 8, 8},
      {"one colour of 256", 256, 255, 0, 16, 8},
      {"12-bit intensity", 200, 4095, 0, 8, 16},
      {"16-bit both", 65535, 65535, 0, 16, 16},
      {"forced 8-bit clamps", 300, 4095, VLF_OPEN_COLOUR_8BIT, 8, 8},
      {"forced 16-bit", 255, 255, VLF_OPEN_COLOUR_16BIT, 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lasw::Spec s;
    std::vector<lasw::Point> pts(40);
    for (size_t i = 0; i < pts.size(); ++i) {
      pts[i].red = static_cast<uint16_t>(i * 6 % 256);
      pts[i].green = static_cast<uint16_t>(255 - i);
      pts[i].blue = static_cast<uint16_t>(i);
      pts[i].intensity = static_cast<uint16_t>(i * 5);
    }
    pts[31].green = c.max_colour;  // late in the file: the scan must reach it
    pts[37].intensity = c.max_intensity;
    Opened f(lasw::write(s, pts), c.flags);
    ASSERT_EQ(f.status, VLF_STATUS_OK) << f.message;
    const VlfInfo info = f.info();
    EXPECT_EQ(info.colour_depth, c.colour_depth);
    EXPECT_EQ(info.intensity_depth, c.intensity_depth);
    const std::vector<uint8_t> all = vlft::read_all(f.reader);
    ASSERT_EQ(all.size(), pts.size() * VLF_RECORD_SIZE);
    for (size_t i = 0; i < pts.size(); ++i)
      expect_record(s, pts[i], all.data() + i * VLF_RECORD_SIZE, c.colour_depth == 16 ? 8 : 0,
                    c.intensity_depth == 16 ? 8 : 0);
  }
}

// The pre-scan ends at the first point that settles both as 16-bit; a file
// of 8-bit values is read through once. Read from a file, so the bytes
// counted are the bytes read.
TEST(LasRead, PreScanStopsOnceBothAreSixteenBit) {
  lasw::Spec s;
  std::vector<lasw::Point> pts(200000);
  for (auto& p : pts) p.red = p.intensity = 200;
  vlft::TempFile eight("eight");
  eight.write(lasw::write(s, pts));
  pts[0].red = pts[0].intensity = 65535;
  vlft::TempFile sixteen("sixteen");
  sixteen.write(lasw::write(s, pts));
  const uint64_t all_bytes = pts.size() * lasw::record_bytes(s);
  for (const auto* file : {&eight, &sixteen}) {
    VlfReader* r = nullptr;
    ASSERT_EQ(vlf_open(file->path.c_str(), 0, &r, nullptr, 0), VLF_STATUS_OK);
    VlfInfo info;
    vlf_info(r, &info);
    if (file == &eight) {
      EXPECT_EQ(info.colour_depth, 8u);
      EXPECT_EQ(vlf_bytes_read(r), all_bytes);
    } else {
      EXPECT_EQ(info.colour_depth, 16u);
      EXPECT_LE(vlf_bytes_read(r), 256u * 1024u);
    }
    vlf_close(r);
  }
}

// The same records whatever the chunking, by vlf_read or vlf_read_range,
// from memory or from a file (where records shorter and longer than an
// E57Record take different paths).
TEST(LasRead, ChunkingRangesAndSourcesAgree) {
  for (const unsigned format : {0u, 2u, 10u}) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    lasw::Spec s;
    s.minor = 4;
    s.format = format;
    const std::vector<lasw::Point> pts = sample_points(30011);  // more than one 256 KiB piece
    const std::vector<uint8_t> bytes = lasw::write(s, pts);
    Opened m(bytes);
    ASSERT_EQ(m.status, VLF_STATUS_OK) << m.message;
    const std::vector<uint8_t> whole = vlft::read_all(m.reader, 30011);
    for (size_t i = 0; i < pts.size(); i += 997) expect_record(s, pts[i], whole.data() + i * VLF_RECORD_SIZE, 8, 8);

    vlft::TempFile file("chunks");
    file.write(bytes);
    VlfReader* r = nullptr;
    ASSERT_EQ(vlf_open(file.path.c_str(), 0, &r, nullptr, 0), VLF_STATUS_OK);
    for (const int32_t chunk : {1, 7, 4096, 1048576}) {
      Opened again(bytes);
      EXPECT_EQ(vlft::read_all(again.reader, chunk), whole) << "memory, chunk " << chunk;
    }
    EXPECT_EQ(vlft::read_all(r, 4099), whole);
    // Ranges that start anywhere, file and memory.
    for (const auto& [first, count] : std::vector<std::pair<uint64_t, int32_t>>{{0, 1}, {29999, 12}, {5, 30006}}) {
      std::vector<uint8_t> out(static_cast<size_t>(count) * VLF_RECORD_SIZE);
      for (VlfReader* reader : {r, m.reader}) {
        ASSERT_EQ(vlf_read_range(reader, first, count, out.data(), static_cast<int64_t>(out.size()), nullptr, 0),
                  VLF_STATUS_OK);
        EXPECT_EQ(0, std::memcmp(out.data(), whole.data() + first * VLF_RECORD_SIZE, out.size()));
      }
    }
    vlf_close(r);
  }
}

// Disjoint ranges of one reader, read from several threads at once, give
// the sequential records (ThreadSanitizer runs this too).
TEST(LasRead, RangesFromSeveralThreadsAgree) {
  lasw::Spec s;
  const std::vector<lasw::Point> pts = sample_points(100000);
  const std::vector<uint8_t> bytes = lasw::write(s, pts);
  vlft::TempFile file("threads");
  file.write(bytes);
  VlfReader* r = nullptr;
  ASSERT_EQ(vlf_open(file.path.c_str(), 0, &r, nullptr, 0), VLF_STATUS_OK);
  Opened m(bytes);
  const std::vector<uint8_t> whole = vlft::read_all(m.reader);
  std::vector<uint8_t> got(whole.size());
  const uint64_t before = vlf_bytes_read(r);
  constexpr int kThreads = 4;
  constexpr uint64_t kRange = 3001;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (uint64_t first = static_cast<uint64_t>(t) * kRange; first < pts.size(); first += kThreads * kRange) {
        const int32_t n = static_cast<int32_t>(std::min<uint64_t>(kRange, pts.size() - first));
        if (vlf_read_range(r, first, n, got.data() + first * VLF_RECORD_SIZE, static_cast<int64_t>(n) * VLF_RECORD_SIZE,
                           nullptr, 0) != VLF_STATUS_OK)
          ++failures[static_cast<size_t>(t)];
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  EXPECT_EQ(got, whole);
  EXPECT_EQ(vlf_bytes_read(r) - before, pts.size() * lasw::record_bytes(s));
  vlf_close(r);
}

// The 1.4 64-bit count: taken when non-zero, the legacy count otherwise.
// A sparse file of 2^32 + 3 points (86 GB on paper) proves the point
// offsets are 64-bit all the way to the last one.
TEST(LasRead, SixtyFourBitCounts) {
  lasw::Spec s;
  s.minor = 4;
  s.format = 1;
  const std::vector<lasw::Point> pts = sample_points(10);
  struct Case {
    bool legacy, wide;
  };
  for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
    s.legacy_count = c.legacy;
    s.wide_count = c.wide;
    Opened f(lasw::write(s, pts));
    ASSERT_EQ(f.status, VLF_STATUS_OK) << f.message;
    EXPECT_EQ(f.info().point_count, 10u);
  }
  s.format = 6;  // a 1.4 file of format 6 leaves the legacy count 0
  s.legacy_count = s.wide_count = true;
  Opened f6(lasw::write(s, pts));
  ASSERT_EQ(f6.status, VLF_STATUS_OK) << f6.message;
  EXPECT_EQ(f6.info().point_count, 10u);

  s.format = 0;
  const uint64_t count = (uint64_t{1} << 32) + 3;
  double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  const std::vector<uint8_t> head = lasw::header(s, count, lo, hi);
  std::vector<uint8_t> tail;
  for (const lasw::Point& p : std::vector<lasw::Point>(pts.begin(), pts.begin() + 3)) lasw::append_point(s, p, tail);
#if defined(_WIN32)
  GTEST_SKIP() << "the file of 86 GB: NTFS writes out a hole's zeros unless the file is marked sparse";
#else
  vlft::TempFile file("sparse");
  file.write(head);
  const int fd = ::open(file.path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const off_t tail_at = static_cast<off_t>(head.size() + (count - 3) * lasw::record_bytes(s));
  const bool sparse = ::pwrite(fd, tail.data(), tail.size(), tail_at) == static_cast<ssize_t>(tail.size());
  ::close(fd);
  if (!sparse) GTEST_SKIP() << "no sparse file of 86 GB here";
  VlfReader* r = nullptr;
  char message[256];
  ASSERT_EQ(vlf_open(file.path.c_str(), VLF_OPEN_COLOUR_16BIT, &r, message, sizeof message), VLF_STATUS_OK) << message;
  VlfInfo info;
  vlf_info(r, &info);
  EXPECT_EQ(info.point_count, count);
  uint8_t out[4 * VLF_RECORD_SIZE];
  ASSERT_EQ(vlf_read_range(r, count - 4, 4, out, sizeof out, message, sizeof message), VLF_STATUS_OK) << message;
  EXPECT_EQ(rec(out).x, 0.0);  // a hole: zeros
  for (size_t i = 0; i < 3; ++i) expect_record(s, pts[i], out + (i + 1) * VLF_RECORD_SIZE, 8, 8);
  EXPECT_EQ(vlf_read_range(r, count - 3, 4, out, sizeof out, message, sizeof message), VLF_STATUS_BAD_ARGUMENT);
  EXPECT_NE(std::string(message).find("4294967299"), std::string::npos) << message;
  vlf_close(r);
#endif
}

// The record directory: VLRs in file order, then EVLRs, each with where its
// data lies; a gap before the points is allowed.
TEST(LasRead, RecordDirectoryListsVlrsThenEvlrs) {
  lasw::Spec s;
  s.minor = 4;
  s.format = 7;
  s.gap = 2;  // the 1.0 habit of two bytes before the points
  s.vlrs = {{"first_user", 1, {1, 2, 3}, "one"}, {"second_user_16ch", 65535, {}, "an empty record"}};
  s.evlrs = {{"evlr_user", 7, std::vector<uint8_t>(70000, 9), "long"}};
  const std::vector<lasw::Point> pts = sample_points(5);
  Opened f(lasw::write(s, pts));
  ASSERT_EQ(f.status, VLF_STATUS_OK) << f.message;
  const VlfInfo info = f.info();
  EXPECT_EQ(info.vlr_count, 2u);
  EXPECT_EQ(info.evlr_count, 1u);
  VlfRecordInfo r[3];
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(vlf_record(f.reader, i, &r[i]), VLF_STATUS_OK);
  EXPECT_EQ(vlf_record(f.reader, 3, &r[0] + 0), VLF_STATUS_BAD_ARGUMENT);
  EXPECT_STREQ(r[0].user_id, "first_user");
  EXPECT_EQ(r[0].record_id, 1u);
  EXPECT_EQ(r[0].data_bytes, 3u);
  EXPECT_EQ(r[0].data_offset, 375u + 54u);
  EXPECT_EQ(f.bytes[r[0].data_offset + 2], 3);
  EXPECT_STREQ(r[0].description, "one");
  EXPECT_STREQ(r[1].user_id, "second_user_16ch");
  EXPECT_EQ(r[1].record_id, 65535u);
  EXPECT_EQ(r[1].extended, 0u);
  EXPECT_EQ(r[2].extended, 1u);
  EXPECT_EQ(r[2].data_bytes, 70000u);
  EXPECT_EQ(r[2].data_offset, info.point_offset + 5 * info.record_length + 60);
  EXPECT_EQ(r[2].data_offset + r[2].data_bytes, f.bytes.size());
  EXPECT_EQ(vlft::read_all(f.reader).size(), 5u * VLF_RECORD_SIZE);
}

// Arguments refused before any work, with the reader left usable.
TEST(LasRead, ArgumentsAreChecked) {
  lasw::Spec s;
  Opened f(lasw::write(s, sample_points(10)));
  ASSERT_EQ(f.status, VLF_STATUS_OK);
  std::vector<uint8_t> buf(11 * VLF_RECORD_SIZE);
  int32_t n = -1;
  EXPECT_EQ(vlf_read(f.reader, buf.data(), 40 * 4 - 1, 4, &n), VLF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vlf_read(f.reader, buf.data(), 40, 0, &n), VLF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vlf_read(f.reader, buf.data(), INT64_MAX, VLF_MAX_CAPACITY + 1, &n), VLF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vlf_read(f.reader, nullptr, 40, 1, &n), VLF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vlf_read(nullptr, buf.data(), 40, 1, &n), VLF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(vlf_read_range(f.reader, 0, 11, buf.data(), 11 * 40, nullptr, 0), VLF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vlf_read_range(f.reader, UINT64_MAX, 1, buf.data(), 40, nullptr, 0), VLF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vlf_read_range(f.reader, 0, 2, buf.data(), 79, nullptr, 0), VLF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vlf_read_range(f.reader, 0, 1, buf.data(), 40, nullptr, 5), VLF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vlf_info(f.reader, nullptr), VLF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vlf_wkt(nullptr, nullptr, 0), -1);
  EXPECT_EQ(vlf_message(nullptr, nullptr, 0), -1);
  VlfReader* r = reinterpret_cast<VlfReader*>(1);
  char message[128];
  EXPECT_EQ(vlf_open_memory(f.bytes.data(), f.bytes.size(), "x", VLF_OPEN_COLOUR_8BIT | VLF_OPEN_COLOUR_16BIT, &r,
                            message, sizeof message),
            VLF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(vlf_open_memory(f.bytes.data(), f.bytes.size(), "x", 0x100, &r, message, sizeof message),
            VLF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vlf_open(nullptr, 0, &r, message, sizeof message), VLF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vlft::read_all(f.reader, 3).size(), 10u * VLF_RECORD_SIZE);
  ASSERT_EQ(vlf_read(f.reader, buf.data(), 40, 1, &n), VLF_STATUS_OK);
  EXPECT_EQ(n, 0);
}

}  // namespace
