// The file behind a path: names with non-ASCII characters (UTF-8 on every
// system; Windows opens them by their UTF-16 form), and a file that another
// handle holds open, writes, renames or shares with nobody. Catches a
// Windows build that reads names in the ANSI code page, or locks out (or is
// locked out by) the programs that have the file open too.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

std::vector<uint8_t> small_file(size_t points) {
  lasw::Spec s;
  s.minor = 2;
  s.format = 3;
  return lasw::write(s, std::vector<lasw::Point>(points));
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = vlft::open_file(path, "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
}

// The number of records read from `path`, or -1 with the message.
int64_t records_at(const std::string& path, std::string* message = nullptr) {
  VlfReader* r = nullptr;
  char text[512] = "";
  const int32_t status = vlf_open(path.c_str(), 0, &r, text, sizeof text);
  if (message) *message = text;
  if (status != VLF_STATUS_OK) return -1;
  const int64_t n = static_cast<int64_t>(vlft::read_all(r).size() / VLF_RECORD_SIZE);
  vlf_close(r);
  return n;
}

TEST(LasFile, NonAsciiNamesAreUtf8) {
  const std::string dir = vlft::TempFile("données Ωmega 測量").path;
  ASSERT_TRUE(vlft::make_folder(dir)) << dir;
  const std::string las = dir + "/scan é 測.las", text = dir + "/notes ü.txt";
  write_bytes(las, small_file(1234));
  write_bytes(text, {'x', ' ', 'y', '\n'});
  std::string message;
  EXPECT_EQ(records_at(las, &message), 1234) << message;
  // A refusal names the file as the caller did.
  VlfReader* r = nullptr;
  char refused[512] = "";
  EXPECT_EQ(vlf_open(text.c_str(), 0, &r, refused, sizeof refused), VLF_STATUS_NOT_LAS);
  EXPECT_EQ(std::string(refused).rfind(text + ": ", 0), 0u) << refused;
#if defined(_WIN32)
  // "é" in the ANSI code page is no UTF-8: refused rather than taken for
  // another name.
  const std::string ansi = dir + "/scan \xE9.las";
  EXPECT_EQ(vlf_open(ansi.c_str(), 0, &r, refused, sizeof refused), VLF_STATUS_IO);
  EXPECT_NE(std::string(refused).find("not UTF-8"), std::string::npos) << refused;
#endif
  vlft::remove_file(las);
  vlft::remove_file(text);
  EXPECT_TRUE(vlft::remove_folder(dir));
}

// Another program's handle: one still writing the file does not keep the
// reader out, the reader does not keep a rename out, and a handle that
// shares nothing (Windows) is named in the refusal.
TEST(LasFile, FileHeldOpenByAnotherHandle) {
  vlft::TempFile file("held"), moved("held_moved");
  file.write(small_file(500));
  std::FILE* writer = vlft::open_file(file.path, "r+b");
  ASSERT_NE(writer, nullptr);
  std::string message;
  EXPECT_EQ(records_at(file.path, &message), 500) << message;
  ASSERT_EQ(std::fclose(writer), 0);

  VlfReader* r = nullptr;
  ASSERT_EQ(vlf_open(file.path.c_str(), 0, &r, nullptr, 0), VLF_STATUS_OK);
  EXPECT_TRUE(vlft::rename_file(file.path, moved.path)) << "renamed while the reader has it";
  EXPECT_EQ(vlft::read_all(r).size(), 500u * VLF_RECORD_SIZE);
  vlf_close(r);

#if defined(_WIN32)
  HANDLE exclusive = CreateFileW(vlft::wide(moved.path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(records_at(moved.path, &message), -1);
  EXPECT_EQ(message.rfind(moved.path + ": cannot open: another program holds it open", 0), 0u) << message;
  CloseHandle(exclusive);
  EXPECT_EQ(records_at(moved.path, &message), 500) << message;
#endif
}

}  // namespace
