// Files written by other software (../shared/e57, public domain): counts,
// boxes and errors. Skipped when the folder is not there; the writer's round
// trips are the reader's main tests.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "vorda/e57_file.h"

namespace {

std::string samples_dir() {
  if (const char* env = std::getenv("VORDA_TEST_E57_DIR"); env && *env) return env;
  return VEF_SHARED_E57_DIR;
}

struct Expect {
  const char* file;
  int32_t status;       // of opening, or of the first failing read
  const char* message;  // part of the message ("" when fine)
  uint64_t points;      // records over all scans
  double box;           // every axis from -box to +box (0: not checked)
  int colour_max;       // largest red seen, -1: not checked
};

// Catches a reader that cannot read what real writers make: the index packet
// of the cubes, scaled integers and 16-bit colours with extension fields from
// the LAS converter, zero-point scans with and without a section, and the
// broken files' errors.
TEST(RealFiles, CountsBoxesAndErrors) {
  const std::string dir = samples_dir();
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) GTEST_SKIP() << dir << " is not there";
  const Expect cases[] = {
      {"ColouredCubeDouble.e57", VEF_STATUS_OK, "", 7680, 0.5, 255},
      {"ColouredCubeFloat.e57", VEF_STATUS_OK, "", 7680, 0.5, 255},
      {"ColourRepresentation.e57", VEF_STATUS_OK, "", 153, 0.5, 255},
      {"ZeroPoints.e57", VEF_STATUS_OK, "", 0, 0, -1},
      {"ZeroPointsInvalid.e57", VEF_STATUS_OK, "", 0, 0, -1},
      {"InvalidCVHeader.e57", VEF_STATUS_BAD_SECTION, "scan 0: section id 182, not 1", 0, 0, -1},
      {"bad-crc.e57", VEF_STATUS_CHECKSUM, "bad checksum in page 0 (byte offset 0)", 0, 0, -1},
      {"empty.e57", VEF_STATUS_OK, "", 0, 0, -1},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir + "/" + c.file;
    VefReader* r = nullptr;
    char message[512] = "";
    int32_t status = vef_open(path.c_str(), &r, message, sizeof message);
    uint64_t points = 0;
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    int colour_max = -1;
    std::vector<uint8_t> buf(4096 * VEF_RECORD_SIZE);
    for (int32_t s = 0; status == VEF_STATUS_OK && s < vef_scan_count(r); ++s) {
      status = vef_begin_scan(r, s);
      int32_t n = 0;
      while (status == VEF_STATUS_OK &&
             (status = vef_read(r, buf.data(), static_cast<int64_t>(buf.size()), 4096, &n)) == VEF_STATUS_OK && n > 0) {
        for (int32_t i = 0; i < n; ++i) {
          double xyz[3];
          std::memcpy(xyz, buf.data() + 40 * i, sizeof xyz);
          for (int k = 0; k < 3; ++k) lo[k] = std::fmin(lo[k], xyz[k]), hi[k] = std::fmax(hi[k], xyz[k]);
          if (buf[40 * i + 35] == 0) colour_max = std::max<int>(colour_max, buf[40 * i + 32]);
        }
        points += static_cast<uint64_t>(n);
      }
      if (status != VEF_STATUS_OK) vef_message(r, message, sizeof message);
    }
    vef_close(r);
    EXPECT_EQ(status, c.status) << message;
    EXPECT_NE(std::string(message).find(c.message), std::string::npos) << message;
    if (status != VEF_STATUS_OK) {
      EXPECT_NE(std::string(message).find(c.file), std::string::npos) << message;
    }
    EXPECT_EQ(points, c.points);
    for (int k = 0; k < 3 && c.box > 0; ++k) {
      EXPECT_NEAR(lo[k], -c.box, 1e-6);
      EXPECT_NEAR(hi[k], c.box, 1e-6);
    }
    if (c.colour_max >= 0) {
      EXPECT_EQ(colour_max, c.colour_max);
    }
  }
}

}  // namespace
