// las_from_raw end to end: raw E57Records in, LAS out, read back by the
// reader. Catches a converter whose box, offset, colour or intensity
// widening, or handling of invalid records differs from what it promises.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "test_support.hpp"

namespace {

using vlft::rec;

void put_double(uint8_t* p, double d) { std::memcpy(p, &d, 8); }

std::vector<uint8_t> raw_records(size_t n) {
  std::vector<uint8_t> raw(n * 40, 0);
  for (size_t i = 0; i < n; ++i) {
    uint8_t* r = raw.data() + i * 40;
    put_double(r, 500000.0 + 0.0137 * static_cast<double>(i));
    put_double(r + 8, -20.0 - 0.001 * static_cast<double>(i % 97));
    put_double(r + 16, 1.25 * static_cast<double>(i % 13));
    put_double(r + 24, static_cast<double>(i % 256));
    r[32] = static_cast<uint8_t>(i);
    r[33] = static_cast<uint8_t>(255 - i % 256);
    r[34] = static_cast<uint8_t>(i * 7);
    r[35] = i % 11 == 4;  // colour invalid
    r[36] = i % 13 == 5;  // intensity invalid
    if (i % 7 == 2) {     // a miss: no coordinates
      r[37] = 1;
      put_double(r, NAN);
    }
  }
  return raw;
}

// The converter's exit status, its output discarded. LAS_FROM_RAW is its
// command here (under an emulator, the emulator's command line before it);
// on Windows it is the .exe beside this test's own, started without a shell.
int run(const std::string& args) {
#if defined(_WIN32)
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring exe(self, n);
  exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"las_from_raw.exe";
  std::wstring line = L"\"" + exe + L"\" " + vlft::wide(args);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE nul =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = start.hStdOutput = start.hStdError = nul;
  PROCESS_INFORMATION child = {};
  DWORD status = 255;
  if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child)) {
    WaitForSingleObject(child.hProcess, INFINITE);
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  CloseHandle(nul);
  return static_cast<int>(status);
#else
  return std::system((std::string(LAS_FROM_RAW) + " " + args + " >/dev/null 2>&1").c_str());
#endif
}

TEST(LasFromRaw, ConvertsWhatTheReaderReadsBack) {
  const size_t n = 70001;
  const std::vector<uint8_t> raw = raw_records(n);
  vlft::TempFile in("raw"), out("las");
  in.write(raw);
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "--keep-invalid" : "invalid records left out");
    ASSERT_EQ(
        run(in.path + " " + out.path + " --format 7 --scale 0.001 --epsg 32633" + (keep ? " --keep-invalid" : "")), 0);
    VlfReader* r = nullptr;
    char message[256];
    ASSERT_EQ(vlf_open(out.path.c_str(), 0, &r, message, sizeof message), VLF_STATUS_OK) << message;
    VlfInfo info;
    vlf_info(r, &info);
    EXPECT_EQ(info.version_minor, 4u);
    EXPECT_EQ(info.point_format, 7u);
    EXPECT_EQ(info.epsg, 32633);
    EXPECT_EQ(info.crs_source, static_cast<uint32_t>(VLF_CRS_GEOTIFF));
    EXPECT_EQ(info.colour_depth, 16u);
    EXPECT_EQ(info.intensity_depth, 16u);
    const std::vector<uint8_t> all = vlft::read_all(r, 4096);
    vlf_close(r);
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* src = raw.data() + i * 40;
      if (src[37] && !keep) continue;
      ASSERT_LT(k, all.size() / 40);
      const vlft::Rec got = rec(all.data() + 40 * k++);
      EXPECT_EQ(got.point_invalid, src[37]);
      if (src[37]) continue;
      const vlft::Rec want = rec(src);
      EXPECT_NEAR(got.x, want.x, 0.00051);  // half the scale, and the rounding of the doubles
      EXPECT_NEAR(got.y, want.y, 0.00051);  // half the scale, and the rounding of the doubles
      EXPECT_NEAR(got.z, want.z, 0.00051);  // half the scale, and the rounding of the doubles
      EXPECT_EQ(got.intensity, want.intensity_invalid ? 0 : want.intensity);
      EXPECT_EQ(got.red, want.colour_invalid ? 0 : want.red);
      EXPECT_EQ(got.blue, want.colour_invalid ? 0 : want.blue);
      EXPECT_EQ(got.colour_invalid, 0);
      const double v[3] = {got.x, got.y, got.z};
      for (int a = 0; a < 3; ++a) lo[a] = std::fmin(lo[a], v[a]), hi[a] = std::fmax(hi[a], v[a]);
    }
    EXPECT_EQ(k, all.size() / 40);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(info.min[a], lo[a]) << "axis " << a;
      EXPECT_EQ(info.max[a], hi[a]) << "axis " << a;
    }
  }
}

TEST(LasFromRaw, RefusesBadUsage) {
  vlft::TempFile in("raw_bad"), out("las_bad");
  in.write(raw_records(3));
  for (const char* args : {" --format 11", " --scale 0", " --version 1.5", " --epsg 40000", " --colour"})
    EXPECT_NE(run(in.path + " " + out.path + args), 0) << args;
  EXPECT_NE(run(in.path), 0);
  EXPECT_NE(run("/nonexistent/in.raw " + out.path), 0);
  EXPECT_EQ(run(in.path + " " + out.path), 0) << "the control case";
}

}  // namespace
