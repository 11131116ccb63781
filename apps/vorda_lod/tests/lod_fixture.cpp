// Small inputs for vorda_lod's tests, as raw 40-byte E57Records or as text:
//   lod_fixture raw|text FILE SHAPE N
// Shapes, each for a fault it could expose:
//   cloud  points in a 20 m box on a 1 mm grid, so many lie exactly on split
//          planes (the tie rule), with colours, invalid colours and
//          intensities, and every 97th record marked invalid (skipped, but
//          numbered)
//   wide   a 5 km cloud: nodes too wide for the 24-bit records
//   same   one point N times: no split can separate them
//   edge   coordinates whose reconstruction at the box maximum overshoots it
//   scan   points around a scanner off the box's middle, ever denser near
//          it, on a 1 mm grid: a chain of nodes too large for a small
//          budget, each holding most of its parent's points
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

struct Record {
  double x, y, z, intensity;
  uint8_t red, green, blue, colour_invalid, intensity_invalid, point_invalid, reserved[2];
};
static_assert(sizeof(Record) == 40, "E57Record is 40 bytes");

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: lod_fixture raw|text FILE cloud|wide|same|edge|scan N\n");
    return 2;
  }
  const bool text = std::strcmp(argv[1], "text") == 0;
  const std::string shape = argv[3];
  const unsigned long long n = std::stoull(argv[4]);
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f) return 2;
  std::mt19937_64 rng(27);
  const double edge[] = {-185.81148520361063, 211.0394687591168, 0.0};
  for (unsigned long long i = 0; i < n; ++i) {
    Record r{};
    if (shape == "cloud") {
      r.x = 500000.0 + static_cast<double>(rng() % 20001) * 0.001;
      r.y = 5400000.0 + static_cast<double>(rng() % 10001) * 0.001;
      r.z = 100.0 + static_cast<double>(rng() % 3001) * 0.001;
      if (!text) {
        r.point_invalid = i % 97 == 5;
        r.colour_invalid = i % 13 == 0;
        r.intensity_invalid = i % 17 == 0;
      }
    } else if (shape == "wide") {
      r.x = static_cast<double>(rng() % 5000000) * 0.001;
      r.y = static_cast<double>(rng() % 3000000) * 0.001;
      r.z = static_cast<double>(rng() % 100000) * 0.001;
    } else if (shape == "scan") {
      // 1 cm to 20 m from the scanner, as many points in each doubling.
      const double d = 0.01 * std::pow(2000.0, static_cast<double>(rng() % 1000000) / 1e6);
      const double a = static_cast<double>(rng() % 1000000) * 6.283185307179586e-6;
      const double h = static_cast<double>(rng() % 1000000) * 2e-6 - 1.0;
      const double c = std::sqrt(1.0 - h * h);
      r.x = 500006.0 + std::round(d * c * std::cos(a) * 1000.0) * 0.001;
      r.y = 5400003.0 + std::round(d * c * std::sin(a) * 1000.0) * 0.001;
      r.z = 100.0 + std::round(d * h * 1000.0) * 0.001;
    } else if (shape == "same") {
      r.x = 12.5;
      r.y = -3.25;
      r.z = 1.0;
    } else {
      r.x = i % 3 == 2 ? static_cast<double>(rng() % 1000) * 0.3 - 150.0 : edge[i % 3];
      r.y = static_cast<double>(i % 5);
      r.z = static_cast<double>(i % 7) * 0.1;
    }
    r.intensity = static_cast<double>(rng() % 256);
    r.red = static_cast<uint8_t>(rng());
    r.green = static_cast<uint8_t>(rng());
    r.blue = static_cast<uint8_t>(rng());
    if (text)
      std::fprintf(f, "%.17g %.17g %.17g %.0f %u %u %u\n", r.x, r.y, r.z, r.intensity, r.red, r.green, r.blue);
    else
      std::fwrite(&r, sizeof r, 1, f);
  }
  return std::fclose(f) == 0 ? 0 : 2;
}
