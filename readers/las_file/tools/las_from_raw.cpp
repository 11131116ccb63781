// las_from_raw: raw E57Record files (40-byte records back to back, as
// `vorda_demo --save-scan` writes them) to LAS, for benchmarks and tests.
//
//   las_from_raw IN.raw OUT.las [--format N] [--scale S] [--version 1.M] [--epsg N] [--keep-invalid]
//
// --format   point format 0 .. 10 (default 2)
// --scale    the scale factor of all three axes (default 0.001)
// --version  1.0 .. 1.4 (default the lowest that has the format: 1.2 for
//            0 .. 3, 1.3 for 4 and 5, 1.4 for 6 .. 10)
// --epsg     a projected system's code, written as the GeoTIFF keys
// --keep-invalid  write the records marked invalid as withheld points
//            (by default they are left out: a scanner's misses are no
//            points)
//
// Two passes over the input: the first finds the box (the offset is its
// centre rounded to a whole unit), the second writes the points. Colours and
// intensity are written as 16-bit values (v * 257, so 255 becomes 65535); a
// record whose colour or intensity is invalid is written with 0 there (LAS
// has no such flag).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/las_writer.hpp"

namespace {

constexpr size_t kRecordBytes = 40;
constexpr size_t kBatch = 65536;

struct Options {
  std::string in, out;
  unsigned format = 2;
  double scale = 0.001;
  int minor = -1;
  long epsg = 0;
  bool keep_invalid = false;
};

int usage(const char* why) {
  std::fprintf(stderr,
               "las_from_raw: %s\nusage: las_from_raw IN.raw OUT.las [--format N] [--scale S] [--version 1.M] "
               "[--epsg N] [--keep-invalid]\n",
               why);
  return 2;
}

double get_double(const uint8_t* p) {
  uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v |= static_cast<uint64_t>(p[k]) << (8 * k);
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

bool parse(int argc, char** argv, Options& o, std::string& error) {
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      plain.push_back(a);
      continue;
    }
    if (a == "--keep-invalid") {
      o.keep_invalid = true;
      continue;
    }
    if (i + 1 >= argc) return error = a + " needs a value", false;
    const std::string v = argv[++i];
    char* end = nullptr;
    if (a == "--format") {
      const long f = std::strtol(v.c_str(), &end, 10);
      if (*end || f < 0 || f > 10) return error = "--format takes 0 .. 10, not " + v, false;
      o.format = static_cast<unsigned>(f);
    } else if (a == "--scale") {
      o.scale = std::strtod(v.c_str(), &end);
      if (*end || !(o.scale > 0) || !std::isfinite(o.scale)) return error = "--scale takes a positive number", false;
    } else if (a == "--version") {
      if (v.size() != 3 || v[0] != '1' || v[1] != '.' || v[2] < '0' || v[2] > '4')
        return error = "--version takes 1.0 .. 1.4, not " + v, false;
      o.minor = v[2] - '0';
    } else if (a == "--epsg") {
      o.epsg = std::strtol(v.c_str(), &end, 10);
      if (*end || o.epsg < 1 || o.epsg > 32766) return error = "--epsg takes a code 1 .. 32766", false;
    } else {
      return error = "unknown option " + a, false;
    }
  }
  if (plain.size() != 2) return error = "give one input and one output file", false;
  o.in = plain[0];
  o.out = plain[1];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!parse(argc, argv, o, error)) return usage(error.c_str());
  std::FILE* in = std::fopen(o.in.c_str(), "rb");
  if (!in) return std::fprintf(stderr, "las_from_raw: %s: %s\n", o.in.c_str(), std::strerror(errno)), 1;

  // Pass 1: the box of the points not marked invalid.
  std::vector<uint8_t> batch(kBatch * kRecordBytes);
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  uint64_t count = 0, read = 0;
  for (size_t n; (n = std::fread(batch.data(), kRecordBytes, kBatch, in)) > 0;) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* r = batch.data() + i * kRecordBytes;
      if (r[37]) {
        count += o.keep_invalid;
        continue;
      }
      ++count;
      for (int k = 0; k < 3; ++k) {
        const double v = get_double(r + 8 * k);
        if (!std::isfinite(v))
          return std::fprintf(stderr, "las_from_raw: record %llu has a coordinate that is not finite\n",
                              static_cast<unsigned long long>(read + i)),
                 1;
        lo[k] = v < lo[k] ? v : lo[k];
        hi[k] = v > hi[k] ? v : hi[k];
      }
    }
    read += n;
  }
  if (std::ferror(in)) return std::fprintf(stderr, "las_from_raw: %s: read failed\n", o.in.c_str()), 1;

  lasw::Spec s;
  s.format = o.format;
  s.fill = 0;
  s.minor = o.minor >= 0 ? static_cast<unsigned>(o.minor) : o.format >= 6 ? 4 : o.format >= 4 ? 3 : 2;
  if (count > UINT32_MAX && s.minor < 4)
    return std::fprintf(stderr, "las_from_raw: %llu points need version 1.4\n", (unsigned long long)count), 1;
  for (int k = 0; k < 3; ++k) {
    s.scale[k] = o.scale;
    s.offset[k] = lo[k] <= hi[k] ? std::round((lo[k] + hi[k]) / 2) : 0;
    const double reach = lo[k] <= hi[k] ? std::fmax(hi[k] - s.offset[k], s.offset[k] - lo[k]) / o.scale : 0;
    if (reach > 2147483647.0)
      return std::fprintf(stderr, "las_from_raw: the %c extent needs a scale above %g\n", "xyz"[k], o.scale), 1;
  }
  if (o.epsg) s.vlrs.push_back(lasw::geotiff_keys({{1024, 1}, {3072, static_cast<uint16_t>(o.epsg)}}));

  std::FILE* out = std::fopen(o.out.c_str(), "wb");
  if (!out) return std::fprintf(stderr, "las_from_raw: %s: %s\n", o.out.c_str(), std::strerror(errno)), 1;
  // The header is written again at the end with the box of the stored values.
  double min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
  std::vector<uint8_t> head = lasw::header(s, count, min, max);
  bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();

  // Pass 2: the points.
  std::rewind(in);
  std::vector<uint8_t> records;
  bool first = true;
  for (size_t n; ok && (n = std::fread(batch.data(), kRecordBytes, kBatch, in)) > 0;) {
    records.clear();
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* r = batch.data() + i * kRecordBytes;
      if (r[37] && !o.keep_invalid) continue;
      lasw::Point p;
      p.withheld = r[37] != 0;
      double* xyz[3] = {&p.x, &p.y, &p.z};
      for (int k = 0; k < 3; ++k) {
        const double v = get_double(r + 8 * k);
        *xyz[k] = std::isfinite(v) && !p.withheld ? v : s.offset[k];
        // The box of what a reader gets back: the stored integer scaled.
        const double back = lasw::stored(*xyz[k], s.scale[k], s.offset[k]) * s.scale[k] + s.offset[k];
        if (!p.withheld) {
          min[k] = first || back < min[k] ? back : min[k];
          max[k] = first || back > max[k] ? back : max[k];
        }
      }
      if (!p.withheld) first = false;
      const double intensity = get_double(r + 24);
      if (!r[36] && intensity >= 0 && intensity <= 255)
        p.intensity = static_cast<uint16_t>(std::lround(intensity) * 257);
      if (!r[35]) {
        p.red = static_cast<uint16_t>(r[32] * 257);
        p.green = static_cast<uint16_t>(r[33] * 257);
        p.blue = static_cast<uint16_t>(r[34] * 257);
      }
      lasw::append_point(s, p, records);
    }
    ok = std::fwrite(records.data(), 1, records.size(), out) == records.size();
  }
  if (ok) {
    head = lasw::header(s, count, min, max);
    ok = std::fseek(out, 0, SEEK_SET) == 0 && std::fwrite(head.data(), 1, head.size(), out) == head.size();
  }
  if (std::fclose(out) != 0) ok = false;
  std::fclose(in);
  if (!ok) return std::fprintf(stderr, "las_from_raw: %s: write failed: %s\n", o.out.c_str(), std::strerror(errno)), 1;
  std::printf("%s: %llu points of %llu records, LAS 1.%u point format %u, scale %g\n", o.out.c_str(),
              (unsigned long long)count, (unsigned long long)read, s.minor, s.format, o.scale);
  return 0;
}
