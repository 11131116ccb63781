// The file behind a path: names with non-ASCII characters (UTF-8 on every
// system; Windows opens them by their UTF-16 form), and on Windows the
// paths that are no regular file (a folder, the NUL device, a named pipe);
// other programs' handles on a file being read. Catches a Windows build
// that reads names in the ANSI code page or locks the file it reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "e57_writer.hpp"
#include "vorda/e57_file.h"

namespace {

#if defined(_WIN32)
std::wstring wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
  w.pop_back();
  return w;
}
int process_id() { return _getpid(); }
bool make_folder(const std::string& path) { return CreateDirectoryW(wide(path).c_str(), nullptr) != 0; }
bool remove_folder(const std::string& path) { return RemoveDirectoryW(wide(path).c_str()) != 0; }
std::FILE* open_file(const std::string& path, const char* mode) {
  return _wfopen(wide(path).c_str(), wide(mode).c_str());
}
bool remove_file(const std::string& path) { return _wremove(wide(path).c_str()) == 0; }
bool rename_file(const std::string& from, const std::string& to) {
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(), 0) != 0;
}
#else
int process_id() { return static_cast<int>(::getpid()); }
bool make_folder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }
bool remove_folder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }
std::FILE* open_file(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }
bool remove_file(const std::string& path) { return std::remove(path.c_str()) == 0; }
bool rename_file(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }
#endif

// A scratch folder of this process.
std::string scratch_folder(const std::string& stem) {
  return ::testing::TempDir() + "vef_" + stem + "_" + std::to_string(process_id());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = open_file(path, "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
}

std::vector<uint8_t> small_file(size_t n) {
  e57w::ScanSpec s;
  s.records = n;
  s.chunk = [](size_t, size_t) { return size_t{1500}; };
  for (const char* name : {"cartesianX", "cartesianY", "cartesianZ"}) {
    e57w::FieldSpec f = e57w::field(name, e57w::Type::float64);
    for (size_t i = 0; i < n; ++i) f.reals.push_back(0.5 * static_cast<double>(i) - static_cast<double>(name[9]));
    s.fields.push_back(f);
  }
  return e57w::write_file({s});
}

// The records of scan 0, read to its end.
uint64_t records_of_scan(VefReader* r) {
  if (vef_begin_scan(r, 0) != VEF_STATUS_OK) return 0;
  std::vector<uint8_t> buf(4096 * VEF_RECORD_SIZE);
  int32_t n = 0;
  uint64_t total = 0;
  while (vef_read(r, buf.data(), static_cast<int64_t>(buf.size()), 4096, &n) == VEF_STATUS_OK && n > 0) total += n;
  return total;
}

TEST(Files, NonAsciiNamesAreUtf8) {
  const std::string dir = scratch_folder("données Ωmega 測量");
  ASSERT_TRUE(make_folder(dir)) << dir;
  const std::string e57 = dir + "/scan é 測.e57", text = dir + "/notes ü.txt";
  write_bytes(e57, small_file(3000));
  write_bytes(text, std::vector<uint8_t>(2048, 'x'));
  VefReader* r = nullptr;
  char message[512] = "";
  ASSERT_EQ(vef_open(e57.c_str(), &r, message, sizeof message), VEF_STATUS_OK) << message;
  EXPECT_EQ(records_of_scan(r), 3000u);
  vef_close(r);
  // A refusal names the file as the caller did.
  EXPECT_EQ(vef_open(text.c_str(), &r, message, sizeof message), VEF_STATUS_NOT_E57);
  EXPECT_EQ(std::string(message).rfind(text + ": ", 0), 0u) << message;
#if defined(_WIN32)
  // "é" in the ANSI code page is no UTF-8: refused rather than taken for
  // another name.
  const std::string ansi = dir + "/scan \xE9.e57";
  EXPECT_EQ(vef_open(ansi.c_str(), &r, message, sizeof message), VEF_STATUS_IO);
  EXPECT_EQ(std::string(message), ansi + ": cannot open: the name is not UTF-8");
#endif
  remove_file(e57);
  remove_file(text);
  EXPECT_TRUE(remove_folder(dir));
}

// Another program's handle: one still writing the file does not keep the
// reader out, and the reader keeps no rename or delete out (Windows shares
// no deleting unless asked). Catches an open that locks the file.
TEST(Files, OthersKeepWritingRenamingAndDeleting) {
  const std::string dir = scratch_folder("held");
  ASSERT_TRUE(make_folder(dir)) << dir;
  const std::string path = dir + "/held.e57", moved = dir + "/moved.e57";
  write_bytes(path, small_file(3000));
  std::FILE* writer = open_file(path, "r+b");
  ASSERT_NE(writer, nullptr);
  VefReader* r = nullptr;
  char message[512] = "";
  ASSERT_EQ(vef_open(path.c_str(), &r, message, sizeof message), VEF_STATUS_OK) << message;
  ASSERT_EQ(std::fclose(writer), 0);
  EXPECT_TRUE(rename_file(path, moved)) << "renamed while the reader has it";
  EXPECT_EQ(records_of_scan(r), 3000u);
  EXPECT_TRUE(remove_file(moved)) << "deleted while the reader has it";
  vef_close(r);
  EXPECT_TRUE(remove_folder(dir));
}

#if defined(_WIN32)
// What the POSIX build's FIFO test is on Windows: a folder, the NUL device
// and a named pipe whose server waits for a client are refused at once.
TEST(Files, RefusesWhatIsNotARegularFileOnWindows) {
  const std::string dir = scratch_folder("folder");
  ASSERT_TRUE(make_folder(dir)) << dir;
  const std::string pipe = "\\\\.\\pipe\\vef_test_" + std::to_string(process_id());
  HANDLE server =
      CreateNamedPipeW(wide(pipe).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  for (const std::string& path : {dir, std::string("NUL"), pipe}) {
    SCOPED_TRACE(path);
    VefReader* r = nullptr;
    char message[512] = "";
    EXPECT_EQ(vef_open(path.c_str(), &r, message, sizeof message), VEF_STATUS_IO);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(std::string(message), path + ": not a regular file");
  }
  CloseHandle(server);
  EXPECT_TRUE(remove_folder(dir));
}
#endif

}  // namespace
