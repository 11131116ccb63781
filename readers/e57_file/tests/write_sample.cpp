// Writes a small two-scan E57 file for the example host's tests: a
// cartesian scan with 32-bit scaled coordinates, intensity, colours and
// invalid points, and a spherical scan in double precision, both posed into
// UTM zone 32N. Prints the packed count and the box as the demo prints them.
//   e57_write_sample FILE
#include <cmath>
#include <cstdio>
#include <random>

#include "e57_writer.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  using namespace e57w;
  // The fixed seed and plain modulo draws, rather than a library distribution, give the same
  // points on every run, so the printed count and box stay the same too.
  std::mt19937_64 rng(57);
  const double origin[3] = {500000.0, 5400000.0, 100.0};
  // The box starts inside out, so the first point passed to widen sets both ends of each axis.
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  unsigned long long packed = 0;
  auto widen = [&](const double p[3]) {
    for (int k = 0; k < 3; ++k) lo[k] = std::fmin(lo[k], p[k]), hi[k] = std::fmax(hi[k], p[k]);
    ++packed;
  };

  ScanSpec a;
  a.name = "courtyard";
  a.records = 3000;
  a.translation = std::vector<double>{origin[0], origin[1], origin[2]};
  // Copied while still empty, so y and z share only the type, limits and scale. The limits span
  // 4,000,000,001 values, which takes 32 bits; a raw 1999999 stands for 19.99999.
  FieldSpec x = field("cartesianX", Type::scaled, -2000000000, 2000000000, 1e-5), y = x, z = x;
  y.name = "cartesianY";
  z.name = "cartesianZ";
  FieldSpec state = field("cartesianInvalidState", Type::integer, 0, 2);
  FieldSpec intensity = field("intensity", Type::integer, 0, 4095);
  FieldSpec red = field("colorRed", Type::integer, 0, 255), green = red, blue = red;
  green.name = "colorGreen";
  blue.name = "colorBlue";
  for (uint64_t i = 0; i < a.records; ++i) {
    const int64_t p[3] = {static_cast<int64_t>(rng() % 2000000), static_cast<int64_t>(rng() % 1000000),
                          static_cast<int64_t>(rng() % 300000)};
    x.ints.push_back(p[0]), y.ints.push_back(p[1]), z.ints.push_back(p[2]);
    // Records 5, 22, 39 .. 2997 are invalid: 177 of the 3000, leaving 2823 to count.
    const bool invalid = i % 17 == 5;
    // Each field needs one value per record, so an invalid point still stores its coordinates;
    // state 2 marks them as not to be used.
    state.ints.push_back(invalid ? 2 : 0);
    intensity.ints.push_back(static_cast<int64_t>(rng() % 4096));
    red.ints.push_back(static_cast<int64_t>(rng() % 256));
    green.ints.push_back(static_cast<int64_t>(rng() % 256));
    blue.ints.push_back(static_cast<int64_t>(rng() % 256));
    if (!invalid) {
      // The pose is a translation alone: raw 1999999 in x gives 19.99999 + 500000 = 500019.99999.
      const double w[3] = {static_cast<double>(p[0]) * 1e-5 + origin[0], static_cast<double>(p[1]) * 1e-5 + origin[1],
                           static_cast<double>(p[2]) * 1e-5 + origin[2]};
      widen(w);
    }
  }
  // This copies the fields, so it has to follow the loop that fills them.
  a.fields = {x, y, z, state, intensity, red, green, blue};

  ScanSpec b;
  b.name = "tree";
  b.records = 2000;
  b.translation = std::vector<double>{origin[0] + 5, origin[1] + 5, origin[2]};
  FieldSpec range = field("sphericalRange", Type::float64), azimuth = field("sphericalAzimuth", Type::float64),
            elevation = field("sphericalElevation", Type::float64);
  for (uint64_t i = 0; i < b.records; ++i) {
    // Azimuth stays below a full turn (at most 6.282) and elevation within -1.5 .. 1.499, short of
    // straight up or down.
    const double r = 1 + static_cast<double>(rng() % 1000) / 500, az = static_cast<double>(rng() % 6283) / 1000,
                 el = static_cast<double>(rng() % 3000) / 1000 - 1.5;
    range.reals.push_back(r), azimuth.reals.push_back(az), elevation.reals.push_back(el);
    // Elevation is measured from the horizontal plane, so its sine gives z. With r = 2 and both
    // angles 0 the point is (500007, 5400005, 100).
    const double w[3] = {r * std::cos(el) * std::cos(az) + origin[0] + 5,
                         r * std::cos(el) * std::sin(az) + origin[1] + 5, r * std::sin(el) + origin[2]};
    widen(w);
  }
  b.fields = {range, azimuth, elevation};

  const std::vector<uint8_t> file = write_file({a, b});
  std::FILE* f = std::fopen(argv[1], "wb");
  // The close is tested as well, because buffered bytes may reach the disk only then.
  if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "%s: cannot write\n", argv[1]);
    return 1;
  }
  // 2823 + 2000 points print as "4,823"; the zero padding keeps a remainder such as 23 three
  // digits wide.
  std::printf("e57: %llu,%03llu packed\n", packed / 1000, packed % 1000);  // as the demo groups it
  std::printf("e57: box x %.3f .. %.3f, y %.3f .. %.3f, z %.3f .. %.3f\n", lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]);
  return 0;
}
