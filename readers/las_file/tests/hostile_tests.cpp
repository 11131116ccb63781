// Broken and hostile input: every cut of a file, header fields that lie
// about the file, compressed data, and paths that are no regular file. Each
// must fail with its status and a message naming the file, never read past
// the bytes given (AddressSanitizer runs these) and never block.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>

#include "test_support.hpp"

namespace {

using vlft::Opened;

lasw::Spec base_spec() {
  lasw::Spec s;
  s.minor = 4;
  s.format = 7;
  s.vlrs = {lasw::geotiff_keys({{3072, 32633}}), {"other", 5, {1, 2, 3, 4}, "four bytes"}};
  s.evlrs = {{"evlr", 9, std::vector<uint8_t>(100, 1), "a hundred bytes"}};
  return s;
}

std::vector<uint8_t> base_file() { return lasw::write(base_spec(), std::vector<lasw::Point>(50)); }

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { lasw::put16(b.data() + at, v); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { lasw::put32(b.data() + at, v); }
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { lasw::put64(b.data() + at, v); }

// Every prefix of a valid file is refused: each cut removes something the
// header promises (the EVLRs come last).
TEST(LasHostile, EveryCutOfAFileIsRefused) {
  const std::vector<uint8_t> whole = base_file();
  {
    Opened f(whole);
    ASSERT_EQ(f.status, VLF_STATUS_OK) << f.message;
  }
  for (size_t n = 0; n < whole.size(); ++n) {
    Opened f(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n)));
    ASSERT_NE(f.status, VLF_STATUS_OK) << "cut at " << n;
    EXPECT_EQ(f.reader, nullptr);
    EXPECT_TRUE(f.status == VLF_STATUS_NOT_LAS || f.status == VLF_STATUS_TRUNCATED || f.status == VLF_STATUS_BAD_HEADER)
        << "cut at " << n << ": " << f.message;
    EXPECT_NE(f.message.find("test.las"), std::string::npos) << f.message;
  }
}

// Header fields that disagree with the file, each refused with its status
// and a message saying what was wrong.
TEST(LasHostile, LyingHeadersAreRefused) {
  const uint64_t points_end = lasw::point_offset(base_spec()) + 50 * lasw::record_bytes(base_spec());
  struct Case {
    const char* name;
    void (*patch)(std::vector<uint8_t>&, uint64_t points_end);
    int32_t status;
    const char* says;
  };
  const Case cases[] = {
      {"signature", [](auto& b, uint64_t) { b[3] = 'G'; }, VLF_STATUS_NOT_LAS, "LASF"},
      {"version 2.0", [](auto& b, uint64_t) { b[24] = 2, b[25] = 0; }, VLF_STATUS_UNSUPPORTED, "version 2.0"},
      {"version 1.5", [](auto& b, uint64_t) { b[25] = 5; }, VLF_STATUS_UNSUPPORTED, "version 1.5"},
      {"header size", [](auto& b, uint64_t) { put16(b, 94, 227); }, VLF_STATUS_BAD_HEADER, "header size 227"},
      {"LAZ bit 7", [](auto& b, uint64_t) { b[104] |= 0x80; }, VLF_STATUS_COMPRESSED, "LAZ"},
      {"LAZ bit 6", [](auto& b, uint64_t) { b[104] |= 0x40; }, VLF_STATUS_COMPRESSED, "LAZ"},
      {"format 11", [](auto& b, uint64_t) { b[104] = 11; }, VLF_STATUS_UNSUPPORTED, "point format 11"},
      {"short records", [](auto& b, uint64_t) { put16(b, 105, 35); }, VLF_STATUS_BAD_HEADER, "record length 35"},
      {"zero scale", [](auto& b, uint64_t) { put64(b, 139, 0); }, VLF_STATUS_BAD_HEADER, "y scale"},
      {"NaN scale", [](auto& b, uint64_t) { put64(b, 147, 0x7FF8000000000000ull); }, VLF_STATUS_BAD_HEADER, "z scale"},
      {"infinite offset", [](auto& b, uint64_t) { put64(b, 155, 0x7FF0000000000000ull); }, VLF_STATUS_BAD_HEADER,
       "x scale"},
      {"points inside the header", [](auto& b, uint64_t) { put32(b, 96, 300); }, VLF_STATUS_BAD_HEADER,
       "inside the 375-byte header"},
      {"points past the end", [](auto& b, uint64_t) { put32(b, 96, 0xFFFFFFF0u); }, VLF_STATUS_TRUNCATED,
       "start at byte 4294967280"},
      {"one VLR more", [](auto& b, uint64_t) { put32(b, 100, 3); }, VLF_STATUS_BAD_HEADER, "VLR 2 of 3"},
      {"4 billion VLRs", [](auto& b, uint64_t) { put32(b, 100, 0xFFFFFFFFu); }, VLF_STATUS_BAD_HEADER, "65536"},
      {"a VLR's length", [](auto& b, uint64_t) { put16(b, 375 + 20, 65535); }, VLF_STATUS_BAD_HEADER,
       "VLR 0 of 2 (65535 bytes"},
      {"more points than bytes", [](auto& b, uint64_t) { put64(b, 247, 100); }, VLF_STATUS_TRUNCATED, "100 points"},
      {"2^64 - 1 points", [](auto& b, uint64_t) { put64(b, 247, UINT64_MAX); }, VLF_STATUS_TRUNCATED, "2^64"},
      {"EVLRs inside the points", [](auto& b, uint64_t end) { put64(b, 235, end - 1); }, VLF_STATUS_BAD_HEADER,
       "inside the point records"},
      {"EVLRs past the end", [](auto& b, uint64_t) { put64(b, 235, UINT64_MAX - 10); }, VLF_STATUS_TRUNCATED,
       "EVLR 0 of 1"},
      {"one EVLR more", [](auto& b, uint64_t) { put32(b, 243, 2); }, VLF_STATUS_TRUNCATED, "EVLR 1 of 2"},
      {"an EVLR's length", [](auto& b, uint64_t end) { put64(b, end + 20, UINT64_MAX); }, VLF_STATUS_TRUNCATED,
       "EVLR 0 of 1 (18446744073709551615 bytes"},
      {"a laszip record",
       [](auto& b, uint64_t) {
         std::memcpy(b.data() + 375 + 54 + b[375 + 20] + 2, "laszip encoded", 14);
         put16(b, 375 + 54 + b[375 + 20] + 18, 22204);
       },
       VLF_STATUS_COMPRESSED, "laszip encoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = base_file();
    c.patch(bytes, points_end);
    Opened f(bytes);
    EXPECT_EQ(f.status, c.status) << f.message;
    EXPECT_EQ(f.reader, nullptr);
    EXPECT_NE(f.message.find(c.says), std::string::npos) << f.message;
    EXPECT_EQ(f.message.rfind("test.las: ", 0), 0u) << f.message;
  }
}

// Paths that are no regular file: refused at once, a FIFO without a writer
// included (a blocking open would wait for one forever). On Windows: a
// folder, the NUL device and a named pipe whose server waits for a client.
TEST(LasHostile, OnlyRegularFilesAreOpened) {
  const std::string dir = vlft::TempFile("dir").path;
  ASSERT_TRUE(vlft::make_folder(dir));
#if defined(_WIN32)
  const std::string pipe = "\\\\.\\pipe\\vlf_test_" + std::to_string(vlft::process_id());
  HANDLE server = CreateNamedPipeW(vlft::wide(pipe).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                   4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const std::string refused[] = {pipe, dir, "NUL"};
#else
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string refused[] = {fifo, dir, "/dev/null"};
#endif
  for (const std::string& path : {refused[0], refused[1], refused[2], dir + "/missing.las"}) {
    SCOPED_TRACE(path);
    auto opened = std::async(std::launch::async, [&] {
      VlfReader* r = nullptr;
      char message[512] = "";
      const int32_t status = vlf_open(path.c_str(), 0, &r, message, sizeof message);
      return std::make_pair(status, std::string(message));
    });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
#if !defined(_WIN32)
      const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked open return
#endif
      ADD_FAILURE() << "vlf_open blocked";
      opened.wait();
#if !defined(_WIN32)
      if (unblock >= 0) ::close(unblock);
#endif
    }
    const auto [status, message] = opened.get();
    EXPECT_EQ(status, VLF_STATUS_IO);
    EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
    if (path != dir + "/missing.las") {
      EXPECT_NE(message.find("not a regular file"), std::string::npos) << message;
    }
  }
#if defined(_WIN32)
  CloseHandle(server);
#else
  ::unlink(fifo.c_str());
#endif
  vlft::remove_folder(dir);
}

// A file that shrinks after it was opened: reads fail with an I/O status
// and a message, and no record is made up from missing bytes.
TEST(LasHostile, FileThatShrinksFailsItsReads) {
  lasw::Spec s;
  const std::vector<uint8_t> bytes = lasw::write(s, std::vector<lasw::Point>(20000));
  vlft::TempFile file("shrink");
  file.write(bytes);
  VlfReader* r = nullptr;
  ASSERT_EQ(vlf_open(file.path.c_str(), VLF_OPEN_COLOUR_16BIT, &r, nullptr, 0), VLF_STATUS_OK);
  ASSERT_TRUE(vlft::resize_file(file.path, lasw::point_offset(s) + 100 * 26));
  std::vector<uint8_t> out(20000 * VLF_RECORD_SIZE);
  int32_t n = -1;
  EXPECT_EQ(vlf_read(r, out.data(), static_cast<int64_t>(out.size()), 20000, &n), VLF_STATUS_IO);
  EXPECT_EQ(n, 0);
  std::vector<char> message(static_cast<size_t>(vlf_message(r, nullptr, 0)) + 1);
  vlf_message(r, message.data(), static_cast<int32_t>(message.size()));
  EXPECT_NE(std::string(message.data()).find("shrank"), std::string::npos) << message.data();
  char text[256];
  EXPECT_EQ(vlf_read_range(r, 19000, 1000, out.data(), 1000 * 40, text, sizeof text), VLF_STATUS_IO);
  EXPECT_NE(std::string(text).find("points 19000 .. 19999"), std::string::npos) << text;
  EXPECT_EQ(vlf_read_range(r, 0, 100, out.data(), 100 * 40, text, sizeof text), VLF_STATUS_OK) << "what is left";
  EXPECT_STREQ(text, "");
  vlf_close(r);
}

}  // namespace
