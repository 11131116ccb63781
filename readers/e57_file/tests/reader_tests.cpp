// The reader against the test writer: every encoding and width gives back
// exactly what was written, poses and spherical coordinates land in the
// file's frame, limits scale intensity and colour, and every kind of bad
// input gives its status and a message that says where.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "e57_writer.hpp"
#include "vorda/e57_file.h"
#include "vorda/e57_pack.h"

namespace {

using e57w::FieldSpec;
using e57w::ScanSpec;
using e57w::Type;

static_assert(sizeof(E57Record) == VEF_RECORD_SIZE, "the reader writes the packer's input record");

struct Read {
  int32_t status = VEF_STATUS_OK;
  std::string message;
  std::vector<VefScanInfo> scans;
  std::vector<std::vector<E57Record>> records;  // per scan
};

// Opens `file` from memory and reads every scan in chunks of `chunk`,
// stopping at the first failure.
Read read_all(const std::vector<uint8_t>& file, int32_t chunk = 4096) {
  Read out;
  VefReader* r = nullptr;
  char message[512];
  out.status = vef_open_memory(file.data(), file.size(), "test.e57", &r, message, sizeof message);
  if (out.status != VEF_STATUS_OK) {
    out.message = message;
    return out;
  }
  std::vector<E57Record> buf(static_cast<size_t>(chunk));
  for (int32_t s = 0; s < vef_scan_count(r) && out.status == VEF_STATUS_OK; ++s) {
    VefScanInfo info;
    EXPECT_EQ(vef_scan_info(r, s, &info), VEF_STATUS_OK);
    out.scans.push_back(info);
    out.records.emplace_back();
    out.status = vef_begin_scan(r, s);
    int32_t n = 0;
    while (out.status == VEF_STATUS_OK) {
      out.status =
          vef_read(r, reinterpret_cast<uint8_t*>(buf.data()), static_cast<int64_t>(buf.size() * 40), chunk, &n);
      if (out.status != VEF_STATUS_OK || n == 0) break;
      EXPECT_LE(n, chunk);
      out.records.back().insert(out.records.back().end(), buf.begin(), buf.begin() + n);
    }
  }
  if (out.status != VEF_STATUS_OK) {
    vef_message(r, message, sizeof message);
    out.message = message;
  }
  vef_close(r);
  return out;
}

FieldSpec real_field(const std::string& name, Type type, std::vector<double> values) {
  FieldSpec f;
  f.name = name;
  f.type = type;
  f.reals = std::move(values);
  return f;
}
FieldSpec int_field(const std::string& name, Type type, int64_t lo, int64_t hi, std::vector<int64_t> values) {
  FieldSpec f;
  f.name = name;
  f.type = type;
  f.minimum = lo;
  f.maximum = hi;
  f.ints = std::move(values);
  return f;
}

std::vector<int64_t> random_ints(std::mt19937_64& rng, int64_t lo, int64_t hi, size_t n) {
  std::vector<int64_t> v(n);
  const uint64_t range = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  for (auto& x : v) {
    const uint64_t raw = range == ~uint64_t{0} ? rng() : rng() % (range + 1);
    x = static_cast<int64_t>(static_cast<uint64_t>(lo) + raw);
  }
  // The ends of the range, where a width or sign error shows first.
  if (n > 2) v[0] = lo, v[1] = hi;
  return v;
}
std::vector<double> random_reals(std::mt19937_64& rng, double lo, double hi, size_t n) {
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// Odd per-field packet pieces, so values straddle packets and the streams
// run out of step.
size_t odd_chunk(size_t field, size_t packet) { return 1 + (field * 37 + packet * 11) % 97; }

// Catches a wrong bit order, a mask or shift error at some width, a lost
// carry between packets and a ScaledInteger computed in the wrong order:
// for every width 0..64, x as a ScaledInteger and y as an Integer of that
// width, z in single precision, and a field of another width read past
// between them.
TEST(RoundTrip, EveryIntegerWidth) {
  std::mt19937_64 rng(64);
  for (unsigned w = 0; w <= 64; ++w) {
    SCOPED_TRACE("width " + std::to_string(w));
    const size_t n = 700;
    const int64_t lo = w == 64 ? std::numeric_limits<int64_t>::min() : w == 0 ? 17 : -(int64_t{1} << (w - 1)) + 3;
    const int64_t hi = w == 64
                           ? std::numeric_limits<int64_t>::max()
                           : static_cast<int64_t>(static_cast<uint64_t>(lo) + ((w == 0 ? 0 : (uint64_t{1} << w) - 1)));
    ScanSpec s;
    s.records = n;
    s.chunk = odd_chunk;
    FieldSpec x = int_field("cartesianX", Type::scaled, lo, hi, random_ints(rng, lo, hi, n));
    x.scale = 0.001;
    x.offset = 250.5;
    const unsigned other = (w * 7 + 5) % 65;
    const int64_t other_hi = other == 64 ? -1 : other == 0 ? 0 : static_cast<int64_t>((uint64_t{1} << other) - 1);
    FieldSpec skip = int_field("ext:other", Type::integer, other == 64 ? std::numeric_limits<int64_t>::min() : 0,
                               other == 64 ? std::numeric_limits<int64_t>::max() : other_hi, {});
    skip.ints = random_ints(rng, skip.minimum, skip.maximum, n);
    FieldSpec y = int_field("cartesianY", Type::integer, lo, hi, random_ints(rng, lo, hi, n));
    FieldSpec z = real_field("cartesianZ", Type::float32, random_reals(rng, -1e6, 1e6, n));
    s.fields = {x, skip, y, z};
    for (int32_t chunk : {4096, 333}) {
      const Read got = read_all(e57w::write_file({s}), chunk);
      ASSERT_EQ(got.status, VEF_STATUS_OK) << got.message;
      ASSERT_EQ(got.records.at(0).size(), n);
      for (size_t i = 0; i < n; ++i) {
        const E57Record& r = got.records[0][i];
        ASSERT_EQ(r.x, static_cast<double>(x.ints[i]) * 0.001 + 250.5) << i;
        ASSERT_EQ(r.y, static_cast<double>(y.ints[i])) << i;
        ASSERT_EQ(r.z, static_cast<double>(static_cast<float>(z.reals[i]))) << i;
        ASSERT_EQ(r.point_invalid, 0);
        ASSERT_EQ(r.intensity_invalid, 1);  // no intensity field
        ASSERT_EQ(r.colour_invalid, 1);
      }
    }
  }
}

// Catches a one-pass path for 32-bit integer coordinates that drifts from
// the general path: the same values with and without an intensity field
// (which sends the scan through the columns) give the same bits, for odd
// counts and chunks, and a value out of range is still refused.
TEST(RoundTrip, IntegerCoordinatesOnePassMatchesColumns) {
  std::mt19937_64 rng(32);
  const size_t n = 9001;
  ScanSpec fast;
  fast.records = n;
  fast.chunk = [](size_t f, size_t p) { return size_t{4000 + 4 * f + 4 * (p % 3)}; };
  const int64_t bounds[3][2] = {{-2000000000, 2000000000}, {-2147483648, 2147483647}, {-2147483648, 2147483647}};
  const char* names[] = {"cartesianX", "cartesianY", "cartesianZ"};
  for (int k = 0; k < 3; ++k) {
    FieldSpec f = int_field(names[k], k == 1 ? Type::integer : Type::scaled, bounds[k][0], bounds[k][1],
                            random_ints(rng, bounds[k][0], bounds[k][1], n));
    f.scale = k == 0 ? 1e-4 : 0.5;
    f.offset = k == 0 ? -12.5 : 0;
    fast.fields.push_back(f);
  }
  fast.fields.push_back(real_field("ext:time", Type::float64, random_reals(rng, 0, 1, n)));  // read past
  ScanSpec slow = fast;
  slow.fields.push_back(int_field("intensity", Type::integer, 0, 255, random_ints(rng, 0, 255, n)));
  for (int32_t chunk : {4096, 777}) {
    const Read a = read_all(e57w::write_file({fast}), chunk), b = read_all(e57w::write_file({slow}), chunk);
    ASSERT_EQ(a.status, VEF_STATUS_OK) << a.message;
    ASSERT_EQ(b.status, VEF_STATUS_OK) << b.message;
    ASSERT_EQ(a.records[0].size(), n);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(std::memcmp(&a.records[0][i], &b.records[0][i], 24), 0) << i;
      ASSERT_EQ(a.records[0][i].x, static_cast<double>(fast.fields[0].ints[i]) * 1e-4 - 12.5) << i;
      ASSERT_EQ(a.records[0][i].intensity_invalid, 1);
    }
  }
  fast.fields[2].maximum = 2147483000;
  fast.fields[2].ints[n - 1] = 2147483001;  // above the maximum, in the last odd record
  const Read bad = read_all(e57w::write_file({fast}), 4096);
  EXPECT_EQ(bad.status, VEF_STATUS_BAD_SECTION);
  EXPECT_NE(bad.message.find("field cartesianZ holds a value above its maximum"), std::string::npos) << bad.message;
}

// The rotation by q = (w, x, y, z) written out as q p q*, independent of the
// reader's matrix.
void rotate(const double q[4], const double p[3], double out[3]) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  // t = 2 (v x p); p' = p + w t + v x t
  const double t[3] = {2 * (y * p[2] - z * p[1]), 2 * (z * p[0] - x * p[2]), 2 * (x * p[1] - y * p[0])};
  out[0] = p[0] + w * t[0] + (y * t[2] - z * t[1]);
  out[1] = p[1] + w * t[1] + (z * t[0] - x * t[2]);
  out[2] = p[2] + w * t[2] + (x * t[1] - y * t[0]);
}

// Catches a pose applied backwards (the inverse rotation, or the
// translation before the rotation), swapped azimuth and elevation, and a
// pose that leaks from one scan into the next.
TEST(RoundTrip, SphericalAndCartesianScansWithPoses) {
  std::mt19937_64 rng(3);
  const size_t n = 5000;
  const double half = std::sqrt(0.5);
  const double q[4] = {half, 0, 0, half};  // 90 degrees about z
  const double t[3] = {1000.25, -20, 3.5};

  ScanSpec sph;
  sph.records = n;
  sph.rotation = std::vector<double>{q[0], q[1], q[2], q[3]};
  sph.translation = std::vector<double>{t[0], t[1], t[2]};
  sph.fields = {real_field("sphericalRange", Type::float64, random_reals(rng, 0.5, 80, n)),
                real_field("sphericalAzimuth", Type::float64, random_reals(rng, -3.14, 3.14, n)),
                real_field("sphericalElevation", Type::float64, random_reals(rng, -1.5, 1.5, n))};
  ScanSpec cart;
  cart.records = n;
  const double q2[4] = {0.5, 0.5, -0.5, 0.5};
  cart.rotation = std::vector<double>{q2[0], q2[1], q2[2], q2[3]};
  cart.fields = {real_field("cartesianX", Type::float64, random_reals(rng, -50, 50, n)),
                 real_field("cartesianY", Type::float64, random_reals(rng, -50, 50, n)),
                 real_field("cartesianZ", Type::float64, random_reals(rng, -5, 5, n))};
  ScanSpec plain = cart;
  plain.rotation.reset();

  const Read got = read_all(e57w::write_file({sph, cart, plain}));
  ASSERT_EQ(got.status, VEF_STATUS_OK) << got.message;
  ASSERT_EQ(got.records.size(), 3u);
  EXPECT_TRUE(got.scans[0].fields & VEF_FIELD_SPHERICAL);
  EXPECT_TRUE(got.scans[0].fields & VEF_FIELD_POSE);
  EXPECT_EQ(got.scans[0].translation[0], t[0]);
  EXPECT_FALSE(got.scans[2].fields & VEF_FIELD_POSE);
  for (size_t i = 0; i < n; ++i) {
    const double r = sph.fields[0].reals[i], az = sph.fields[1].reals[i], el = sph.fields[2].reals[i];
    const double local[3] = {r * std::cos(el) * std::cos(az), r * std::cos(el) * std::sin(az), r * std::sin(el)};
    double world[3];
    rotate(q, local, world);
    const E57Record& a = got.records[0][i];
    ASSERT_NEAR(a.x, world[0] + t[0], 1e-9);
    ASSERT_NEAR(a.y, world[1] + t[1], 1e-9);
    ASSERT_NEAR(a.z, world[2] + t[2], 1e-9);

    const double p[3] = {cart.fields[0].reals[i], cart.fields[1].reals[i], cart.fields[2].reals[i]};
    rotate(q2, p, world);
    const E57Record& b = got.records[1][i];
    ASSERT_NEAR(b.x, world[0], 1e-12);
    ASSERT_NEAR(b.y, world[1], 1e-12);
    ASSERT_NEAR(b.z, world[2], 1e-12);
    const E57Record& c = got.records[2][i];
    ASSERT_EQ(c.x, p[0]);  // no pose: bit for bit
    ASSERT_EQ(c.y, p[1]);
    ASSERT_EQ(c.z, p[2]);
  }
}

// Catches limits taken from the wrong place (the field's range when the
// scan names limits, or the other way round), rounding by truncation, and
// invalid states that do not reach the record's flags; the records must then
// pass the packer as they are.
TEST(RoundTrip, InvalidStatesAndLimits) {
  // Seven records: the seventh goes through the scalar tail of the two-wide
  // byte conversion, with an intensity that is not a number.
  const size_t n = 7;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ScanSpec s;
  s.records = n;
  s.intensity_limits = std::vector<double>{0.0, 2.0};  // Float intensity 0..2 -> 0..255
  s.colour_limits = std::vector<int64_t>{0, 65535, 0, 65535, 0, 65535};
  s.fields = {real_field("cartesianX", Type::float64, {1, 2, 3, 4, 5, 6, 7}),
              real_field("cartesianY", Type::float64, {0, 0, 0, 0, 0, 0, 0}),
              real_field("cartesianZ", Type::float64, {0, 0, 0, 0, 0, 0, 0}),
              int_field("cartesianInvalidState", Type::integer, 0, 2, {0, 2, 0, 1, 0, 0, 0}),
              real_field("intensity", Type::float32, {0.0, 1.0, 2.0, 1.0, 0.5, 3.0, nan}),
              int_field("isIntensityInvalid", Type::integer, 0, 1, {0, 0, 0, 0, 1, 0, 0}),
              int_field("colorRed", Type::integer, 0, 65535, {0, 65535, 32768, 257, 0, 1, 65280}),
              int_field("colorGreen", Type::integer, 0, 65535, {65535, 0, 128, 256, 0, 2, 255}),
              int_field("colorBlue", Type::integer, 0, 65535, {0, 0, 0, 514, 0, 3, 256}),
              int_field("isColorInvalid", Type::integer, 0, 1, {0, 0, 0, 0, 0, 1, 0})};
  // The same colours with the field's own range 0..1023 and no limits.
  ScanSpec own = s;
  own.colour_limits.reset();
  own.intensity_limits.reset();
  for (int k = 6; k <= 8; ++k) {
    own.fields[static_cast<size_t>(k)].maximum = 1023;
    for (auto& v : own.fields[static_cast<size_t>(k)].ints) v = v > 1023 ? 1023 : v;
  }
  own.fields[4] = int_field("intensity", Type::integer, 100, 355, {100, 355, 227, 228, 0 + 100, 101, 300});

  const Read got = read_all(e57w::write_file({s, own}));
  ASSERT_EQ(got.status, VEF_STATUS_OK) << got.message;
  const auto& a = got.records[0];
  const double intensity[] = {0, 128, 255, 128, 0, 255, 0};  // 3.0 above the limits clamps to 255
  const uint8_t red[] = {0, 255, 128, 1, 0, 0, 255}, green[] = {255, 0, 0, 1, 0, 0, 0}, blue[] = {0, 0, 0, 2, 0, 0, 1};
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].point_invalid, i == 1 || i == 3);
    EXPECT_EQ(a[i].intensity_invalid, i == 4 || i == 6);
    EXPECT_EQ(a[i].intensity, intensity[i]);
    EXPECT_EQ(a[i].colour_invalid, i == 5);
    EXPECT_EQ(a[i].red, red[i]);
    EXPECT_EQ(a[i].green, green[i]);
    EXPECT_EQ(a[i].blue, blue[i]);
  }
  EXPECT_TRUE(got.scans[0].fields & VEF_FIELD_COLOUR_LIMITS);
  EXPECT_EQ(got.scans[0].colour_limits[1], 65535);
  const auto& b = got.records[1];
  EXPECT_FALSE(got.scans[1].fields & VEF_FIELD_COLOUR_LIMITS);
  EXPECT_EQ(got.scans[1].colour_limits[1], 1023);
  EXPECT_EQ(b[1].red, 255);        // 1023 of 0..1023
  EXPECT_EQ(b[3].red, 64);         // 257 * 255 / 1023 = 64.06
  EXPECT_EQ(b[1].intensity, 255);  // 355 of 100..355
  EXPECT_EQ(b[2].intensity, 127);
  EXPECT_EQ(b[3].intensity, 128);

  for (const auto& scan : got.records) {
    std::vector<uint8_t> points(scan.size() * VOEP_RAW_POINT_SIZE);
    E57PackStats stats;
    ASSERT_EQ(
        voep_pack(reinterpret_cast<const uint8_t*>(scan.data()), static_cast<uint32_t>(scan.size()), points.data(),
                  static_cast<int32_t>(points.size()), VOEP_ACCEPT_ALL, static_cast<int32_t>(scan.size()), &stats),
        VOEP_STATUS_OK);
    EXPECT_EQ(stats.consumed, static_cast<int32_t>(scan.size()));
    EXPECT_EQ(stats.skipped, 2);
  }
}

// Catches scans read into one another, a zero-point scan that stops the
// file, index and empty packets taken for data, and a reader that cannot go
// back: names, guids and counts per scan, scans begun out of order and again.
TEST(RoundTrip, SeveralScansAnyOrder) {
  std::mt19937_64 rng(9);
  std::vector<ScanSpec> scans(4);
  const size_t counts[] = {10000, 0, 1, 9000};
  for (size_t k = 0; k < scans.size(); ++k) {
    ScanSpec& s = scans[k];
    s.name = "scan " + std::to_string(k);
    s.guid = "{guid-" + std::to_string(k) + "}";
    s.records = counts[k];
    s.extra_packets = true;
    s.no_section = counts[k] == 0 && k == 1;
    s.chunk = [](size_t f, size_t) { return size_t{3000 + 1000 * f}; };
    s.fields = {
        real_field("cartesianX", Type::float64, random_reals(rng, k, k + 1, counts[k])),
        real_field("cartesianY", Type::float64, random_reals(rng, 0, 1, counts[k])),
        int_field("cartesianZ", Type::scaled, -1000000, 1000000, random_ints(rng, -1000000, 1000000, counts[k])),
        real_field("ext:normalX", Type::float32, random_reals(rng, -1, 1, counts[k]))};
    s.fields[2].scale = 1e-4;
  }
  const std::vector<uint8_t> file = e57w::write_file(scans);
  const Read all = read_all(file, 4096);
  ASSERT_EQ(all.status, VEF_STATUS_OK) << all.message;
  ASSERT_EQ(all.scans.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(all.scans[k].record_count, counts[k]);
    EXPECT_EQ(std::string(all.scans[k].name), scans[k].name);
    EXPECT_EQ(std::string(all.scans[k].guid), scans[k].guid);
    EXPECT_EQ(all.scans[k].field_count, 4u);
    ASSERT_EQ(all.records[k].size(), counts[k]);
    for (size_t i = 0; i < counts[k]; ++i) {
      ASSERT_EQ(all.records[k][i].x, scans[k].fields[0].reals[i]);
      ASSERT_EQ(all.records[k][i].z, static_cast<double>(scans[k].fields[2].ints[i]) * 1e-4);
    }
  }

  VefReader* r = nullptr;
  ASSERT_EQ(vef_open_memory(file.data(), file.size(), "x.e57", &r, nullptr, 0), VEF_STATUS_OK);
  std::vector<E57Record> buf(100);
  int32_t n = 0;
  for (int32_t s : {3, 0, 3}) {
    ASSERT_EQ(vef_begin_scan(r, s), VEF_STATUS_OK);
    ASSERT_EQ(vef_read(r, reinterpret_cast<uint8_t*>(buf.data()), 4000, 100, &n), VEF_STATUS_OK);
    ASSERT_EQ(n, 100);
    EXPECT_EQ(buf[99].x, scans[static_cast<size_t>(s)].fields[0].reals[99]);
  }
  vef_close(r);
}

// ---- bad input ---------------------------------------------------------

ScanSpec small_scan(size_t n = 2000) {
  std::mt19937_64 rng(5);
  ScanSpec s;
  s.records = n;
  s.chunk = [](size_t, size_t) { return size_t{1500}; };
  s.fields = {real_field("cartesianX", Type::float64, random_reals(rng, 0, 1, n)),
              real_field("cartesianY", Type::float64, random_reals(rng, 0, 1, n)),
              int_field("cartesianZ", Type::integer, 0, 5, random_ints(rng, 0, 5, n))};
  return s;
}

// Replaces the first `from` in the XML with `to`.
std::function<void(std::string&)> xml_replace(std::string from, std::string to) {
  return [from, to](std::string& xml) {
    const size_t at = xml.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    xml.replace(at, from.size(), to);
  };
}

// Logical offset of the first section (right after the 48-byte header).
constexpr size_t kSection = 48;

// Catches files of common writers that lose a whole file: a zero-record
// scan whose section holds no packets (first packet offset 0), String fields
// (refused once, though the codec frames them), and streams written far out
// of step (all of x, then all of y, then all of z), which a reader that
// cannot queue pieces re-parses or loses.
TEST(RoundTrip, EmptySectionsStringsAndStreamsOutOfStep) {
  std::mt19937_64 rng(25);
  const size_t n = 3000;
  ScanSpec empty;
  empty.name = "empty";
  empty.fields = {real_field("cartesianX", Type::float64, {}), real_field("cartesianY", Type::float64, {}),
                  real_field("cartesianZ", Type::float64, {})};
  ScanSpec labelled;
  labelled.name = "labelled";
  labelled.records = n;
  labelled.chunk = odd_chunk;
  FieldSpec label;
  label.name = "ext:label";
  label.type = Type::string;
  // Empty, short, the longest one-byte length, the shortest eight-byte one,
  // and one that spans many packets.
  const size_t lengths[] = {0, 5, 127, 128, 300};
  for (size_t i = 0; i < n; ++i)
    label.strings.push_back(std::string(i == 7 ? 70000 : lengths[i % 5], static_cast<char>('a' + i % 26)));
  labelled.fields = {real_field("cartesianX", Type::float64, random_reals(rng, 0, 1, n)), label,
                     int_field("cartesianY", Type::integer, 0, 1000, random_ints(rng, 0, 1000, n)), label,
                     real_field("cartesianZ", Type::float32, random_reals(rng, -1, 1, n))};
  labelled.fields[3].name = "ext:other";
  ScanSpec apart = small_scan(n);
  apart.name = "apart";
  // 8-, 8- and 1-byte values: six packets of x, then six of y, then z.
  apart.chunk = [](size_t f, size_t packet) { return packet / 6 == f ? size_t{4000} : size_t{0}; };
  std::vector<uint8_t> file = e57w::write_file({empty, labelled, apart});
  std::fill_n(file.begin() + kSection + 16, 8, 0);  // the empty section's first packet offset
  e57w::fix_checksums(file);

  const Read got = read_all(file, 1000);
  ASSERT_EQ(got.status, VEF_STATUS_OK) << got.message;
  ASSERT_EQ(got.records.size(), 3u);
  EXPECT_TRUE(got.records[0].empty());
  EXPECT_EQ(got.scans[1].field_count, 5u);
  for (size_t k : {1, 2}) {
    const ScanSpec& s = k == 1 ? labelled : apart;
    ASSERT_EQ(got.records[k].size(), n);
    const size_t y = k == 1 ? 2 : 1, z = k == 1 ? 4 : 2;
    for (size_t i = 0; i < n; ++i) {
      const E57Record& r = got.records[k][i];
      ASSERT_EQ(r.x, s.fields[0].reals[i]) << k << " " << i;
      ASSERT_EQ(r.y, k == 1 ? static_cast<double>(s.fields[y].ints[i]) : s.fields[y].reals[i]) << k << " " << i;
      ASSERT_EQ(r.z, k == 1 ? static_cast<double>(static_cast<float>(s.fields[z].reals[i]))
                            : static_cast<double>(s.fields[z].ints[i]))
          << k << " " << i;
    }
  }
}

struct BadCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  int32_t status;
  const char* message;  // must appear in the message
};

// Each case catches a check that is missing (a crash or an out-of-bounds
// read under the sanitizers, or success on broken data) or that reports the
// wrong fault.
TEST(BadInput, EachGivesItsStatusAndSaysWhere) {
  const std::vector<BadCase> cases = {
      {"text file",
       [] {
         const std::string t = "1 2 3 4 5 6 7\n";
         return std::vector<uint8_t>(t.begin(), t.end());
       },
       VEF_STATUS_NOT_E57, "test.e57: not an E57 file"},
      {"empty file", [] { return std::vector<uint8_t>(); }, VEF_STATUS_NOT_E57, "no \"ASTM-E57\" signature"},
      {"signature only", [] { return std::vector<uint8_t>{'A', 'S', 'T', 'M', '-', 'E', '5', '7'}; },
       VEF_STATUS_TRUNCATED, "less than the first page"},
      {"last page cut off",
       [] {
         auto f = e57w::write_file({small_scan()});
         f.resize(f.size() - 1024);
         return f;
       },
       VEF_STATUS_TRUNCATED, "the header says"},
      {"cut inside a page",
       [] {
         auto f = e57w::write_file({small_scan()});
         f.resize(f.size() - 100);
         return f;
       },
       VEF_STATUS_TRUNCATED, "truncated"},
      {"version 2.0",
       [] {
         auto f = e57w::write_file({small_scan()});
         f[8] = 2;
         e57w::fix_checksums(f);
         return f;
       },
       VEF_STATUS_NOT_E57, "version 2.0"},
      {"page size 2048",
       [] {
         auto f = e57w::write_file({small_scan()});
         f[41] = 8;
         e57w::fix_checksums(f);
         return f;
       },
       VEF_STATUS_NOT_E57, "page size 2048"},
      {"bad checksum in the header page",
       [] {
         auto f = e57w::write_file({small_scan()});
         f[100] ^= 1;
         return f;
       },
       VEF_STATUS_CHECKSUM, "bad checksum in page 0 (byte offset 0)"},
      {"bad checksum in a data page",
       [] {
         auto f = e57w::write_file({small_scan()});
         f[5 * 1024 + 7] ^= 0x40;
         return f;
       },
       VEF_STATUS_CHECKSUM, "bad checksum in page 5 (byte offset 5120)"},
      {"malformed XML", [] { return e57w::write_file({small_scan()}, xml_replace("</data3D>", "</data3X>")); },
       VEF_STATUS_BAD_XML, "malformed XML section: mismatched tag"},
      {"XML with a DOCTYPE",
       [] {
         return e57w::write_file({small_scan()},
                                 xml_replace("<e57Root", "<!DOCTYPE e57Root [<!ENTITY a \"aaaa\">]><e57Root"));
       },
       VEF_STATUS_BAD_XML, "document type declaration"},
      {"root is not e57Root", [] { return e57w::write_file({small_scan()}, xml_replace("e57Root", "e58Root")); },
       VEF_STATUS_BAD_XML, ""},  // the closing tag then mismatches: malformed either way
      {"no points element", [] { return e57w::write_file({small_scan()}, xml_replace("<points", "<pointz")); },
       VEF_STATUS_BAD_XML, ""},
      {"no cartesianZ", [] { return e57w::write_file({small_scan()}, xml_replace("<cartesianZ", "<ext:cartesianZ")); },
       VEF_STATUS_BAD_XML, "scan 0: the prototype has only some of cartesianX"},
      {"recordCount not a number",
       [] { return e57w::write_file({small_scan()}, xml_replace("recordCount=\"2000\"", "recordCount=\"2k\"")); },
       VEF_STATUS_BAD_XML, "bad recordCount \"2k\""},
      {"a String coordinate",
       [] {
         return e57w::write_file({small_scan()},
                                 xml_replace("<cartesianZ type=\"Integer\"", "<cartesianZ type=\"String\""));
       },
       VEF_STATUS_UNSUPPORTED, "field cartesianZ has type \"String\""},
      {"a String field whose data ends early",
       [] {
         ScanSpec s = small_scan();
         FieldSpec label;
         label.name = "ext:label";
         label.type = Type::string;
         label.strings.assign(2000, "label");
         label.strings[1999] = std::string(200, 'x');
         s.fields.push_back(label);
         s.chunk = [](size_t, size_t) { return size_t{20000}; };  // one packet
         auto f = e57w::write_file({s});
         // The last string's 8-byte length now claims one byte more.
         const uint8_t text[] = {(200 << 1 | 1) & 0xFF, 1, 0, 0, 0, 0, 0, 0, 'x', 'x', 'x', 'x'};
         const auto at = std::search(f.begin(), f.end(), std::begin(text), std::end(text));
         EXPECT_NE(at, f.end());
         if (at != f.end()) *at += 2;
         e57w::fix_checksums(f);
         return f;
       },
       VEF_STATUS_BAD_SECTION, "the data of field ext:label ends after 1999 of 2000 records"},
      {"a codec",
       [] {
         return e57w::write_file({small_scan()},
                                 xml_replace("></codecs>", "><vectorChild type=\"Structure\"/></codecs>"));
       },
       VEF_STATUS_UNSUPPORTED, "codec other than bit-pack"},
      {"more records in the XML than in the data",
       [] {
         ScanSpec s = small_scan();
         s.record_count_in_xml = 2001;
         return e57w::write_file({s});
       },
       VEF_STATUS_BAD_SECTION, "ends after 2000 of 2001 records"},
      {"a recordCount no section could hold",
       [] {
         ScanSpec s = small_scan();
         s.record_count_in_xml = 1000000000000000ull;
         return e57w::write_file({s});
       },
       VEF_STATUS_BAD_SECTION, "recordCount 1000000000000000 is more than the section's"},
      {"constant fields claiming endless points",
       [] {
         ScanSpec s = small_scan(10);
         for (FieldSpec& f : s.fields) f = int_field(f.name, Type::integer, 4, 4, std::vector<int64_t>(10, 4));
         s.record_count_in_xml = 4000000000ull;
         return e57w::write_file({s});
       },
       VEF_STATUS_BAD_SECTION, "recordCount 4000000000 is more than"},
      {"more fields than a reader holds",
       [] {
         std::string extra;
         for (int i = 0; i < 1100; ++i) extra += "<ext:f" + std::to_string(i) + " type=\"Float\"/>";
         return e57w::write_file({small_scan()}, xml_replace("</prototype>", extra + "</prototype>"));
       },
       VEF_STATUS_UNSUPPORTED, "the prototype has 1103 fields; this reader reads at most 1024"},
      {"a scan whose kept XML is endless",
       [] {
         // Children past the 1025th are passed over; grandchildren count.
         std::string extra;
         for (int i = 0; i < 5; ++i) {
           extra += "<ext:b>";
           for (int k = 0; k < 1000; ++k) extra += "<ext:a/>";
           extra += "</ext:b>";
         }
         return e57w::write_file({small_scan()}, xml_replace("<codecs", extra + "<codecs"));
       },
       VEF_STATUS_UNSUPPORTED, "scan 0: its XML description holds more than 4096 elements"},
      {"section id 0",
       [] {
         auto f = e57w::write_file({small_scan()});
         f[kSection] = 0;
         e57w::fix_checksums(f);
         return f;
       },
       VEF_STATUS_BAD_SECTION, "section id 0, not 1 (compressed-vector section at byte 48)"},
      {"section longer than the file",
       [] {
         auto f = e57w::write_file({small_scan()});
         f[kSection + 13] = 1;
         e57w::fix_checksums(f);
         return f;
       },
       VEF_STATUS_TRUNCATED, "runs past the end of the file"},
      {"packet longer than the section",
       [] {
         // The first packet claims the largest length, 65536 bytes, more
         // than the whole section of some 33 kB.
         auto f = e57w::write_file({small_scan()});
         f[kSection + 32 + 2] = 0xFF, f[kSection + 32 + 3] = 0xFF;
         e57w::fix_checksums(f);
         return f;
       },
       VEF_STATUS_BAD_SECTION, "runs past the section's end"},
      {"packet with another bytestream count",
       [] {
         auto f = e57w::write_file({small_scan()});
         f[kSection + 32 + 4] = 4;
         e57w::fix_checksums(f);
         return f;
       },
       VEF_STATUS_BAD_SECTION, "4 bytestreams; the prototype has 3 fields"},
      {"bytestreams longer than their packet",
       [] {
         auto f = e57w::write_file({small_scan()});
         f[kSection + 32 + 7] = 0x30;
         e57w::fix_checksums(f);
         return f;
       },
       VEF_STATUS_BAD_SECTION, "bytestreams hold"},
      {"packet length not a multiple of 4",
       [] {
         auto f = e57w::write_file({small_scan()});
         f[kSection + 32 + 2] ^= 1;
         e57w::fix_checksums(f);
         return f;
       },
       VEF_STATUS_BAD_SECTION, "not a multiple of 4"},
      {"an unknown packet type",
       [] {
         auto f = e57w::write_file({small_scan()});
         f[kSection + 32] = 7;
         e57w::fix_checksums(f);
         return f;
       },
       VEF_STATUS_BAD_SECTION, "packet type 7"},
      {"an integer above its maximum",
       [] {
         ScanSpec s = small_scan();
         s.fields[2].ints[10] = 7;  // fits the 3 bits, not the range 0..5
         return e57w::write_file({s});
       },
       VEF_STATUS_BAD_SECTION, "field cartesianZ holds a value above its maximum"},
      {"section offset into a checksum",
       [] { return e57w::write_file({small_scan()}, xml_replace("fileOffset=\"48\"", "fileOffset=\"1022\"")); },
       VEF_STATUS_BAD_SECTION, "points into a page checksum"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = c.make();
    const Read got = read_all(file);
    EXPECT_EQ(got.status, c.status) << got.message;
    EXPECT_NE(got.message.find(c.message), std::string::npos) << got.message;
    if (c.status != VEF_STATUS_OK) {
      EXPECT_EQ(got.message.rfind("test.e57: ", 0), 0u) << got.message;
    }
  }
}

// Catches a failed scan that later reads turn into a silent end, and
// arguments that reach the decoder unchecked.
TEST(BadInput, FailedScanStaysFailedAndArgumentsAreChecked) {
  ScanSpec s = small_scan();
  s.record_count_in_xml = 2001;
  ScanSpec good = small_scan(10);
  const std::vector<uint8_t> file = e57w::write_file({s, good});
  VefReader* r = nullptr;
  ASSERT_EQ(vef_open_memory(file.data(), file.size(), "t.e57", &r, nullptr, 0), VEF_STATUS_OK);
  std::vector<E57Record> buf(4096);
  auto* out = reinterpret_cast<uint8_t*>(buf.data());
  int32_t n = -1;
  EXPECT_EQ(vef_read(r, out, 40 * 4096, 4096, &n), VEF_STATUS_BAD_ARGUMENT);  // no scan begun
  EXPECT_EQ(vef_begin_scan(r, 2), VEF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vef_begin_scan(r, -1), VEF_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(vef_begin_scan(r, 0), VEF_STATUS_OK);
  EXPECT_EQ(vef_read(r, out, 40 * 4096 - 1, 4096, &n), VEF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vef_read(r, out, 40 * 4096, 0, &n), VEF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vef_read(r, nullptr, 40 * 4096, 4096, &n), VEF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vef_read(r, out, 40 * 4096, 4096, &n), VEF_STATUS_BAD_SECTION);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(vef_read(r, out, 40 * 4096, 4096, &n), VEF_STATUS_BAD_SECTION);
  char message[300];
  EXPECT_GT(vef_message(r, message, sizeof message), 0);
  EXPECT_NE(std::string(message).find("t.e57: scan 0:"), std::string::npos);
  ASSERT_EQ(vef_begin_scan(r, 1), VEF_STATUS_OK);  // the next scan reads
  EXPECT_EQ(vef_read(r, out, 40 * 4096, 4096, &n), VEF_STATUS_OK);
  EXPECT_EQ(n, 10);
  EXPECT_GT(vef_bytes_read(r), 0u);
  VefScanInfo info;
  EXPECT_EQ(vef_scan_info(r, 2, &info), VEF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vef_scan_info(r, 0, nullptr), VEF_STATUS_BAD_ARGUMENT);
  vef_close(r);
  EXPECT_EQ(vef_open(nullptr, &r, nullptr, 0), VEF_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(vef_open("x", nullptr, nullptr, 0), VEF_STATUS_BAD_ARGUMENT);
}

// Catches a file path that reads differently from memory, and a missing file
// reported as anything but an I/O error with its name.
TEST(Files, OpenByPath) {
  ScanSpec s = small_scan(100000);
  s.chunk = [](size_t f, size_t) { return f < 2 ? size_t{8000} : size_t{375}; };  // 1000 records each
  const std::vector<uint8_t> file = e57w::write_file({s});
  const std::string path = ::testing::TempDir() + "vef_open_by_path.e57";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
  std::fclose(f);
  VefReader* r = nullptr;
  char message[300];
  ASSERT_EQ(vef_open(path.c_str(), &r, message, sizeof message), VEF_STATUS_OK) << message;
  ASSERT_EQ(vef_begin_scan(r, 0), VEF_STATUS_OK);
  std::vector<E57Record> buf(4096);
  uint64_t total = 0;
  int32_t n = 0;
  while (vef_read(r, reinterpret_cast<uint8_t*>(buf.data()), 40 * 4096, 4096, &n) == VEF_STATUS_OK && n > 0) total += n;
  EXPECT_EQ(total, 100000u);
  // Every page once, and the windows around the header and the XML again.
  EXPECT_GE(vef_bytes_read(r), file.size());
  EXPECT_LE(vef_bytes_read(r), file.size() + 3 * 65536);
  vef_close(r);
  std::remove(path.c_str());

  EXPECT_EQ(vef_open((path + ".missing").c_str(), &r, message, sizeof message), VEF_STATUS_IO);
  EXPECT_EQ(r, nullptr);
  EXPECT_NE(std::string(message).find(".missing: cannot open"), std::string::npos) << message;
}

// The XML of `count` scans of no records, each without a section.
std::string empty_scans(size_t count) {
  std::string one =
      "<vectorChild type=\"Structure\"><description type=\"String\">passed over</description>"
      "<points type=\"CompressedVector\" fileOffset=\"0\" recordCount=\"0\"><prototype type=\"Structure\">"
      "<cartesianX type=\"Float\"/><cartesianY type=\"Float\"/><cartesianZ type=\"Float\"/></prototype>"
      "</points></vectorChild>";
  std::string all;
  all.reserve(one.size() * count);
  for (size_t i = 0; i < count; ++i) all += one;
  return all;
}

// Catches a count of scans the reader cannot hold refused late (after
// gigabytes) or not at all: 65536 scans open, one more is refused.
TEST(Xml, ScanCountIsBounded) {
  for (const size_t extra : {65535, 65536}) {
    SCOPED_TRACE(extra);
    const std::vector<uint8_t> file =
        e57w::write_file({small_scan(10)}, xml_replace("</data3D>", empty_scans(extra) + "</data3D>"));
    VefReader* r = nullptr;
    char message[300] = "";
    const int32_t status = vef_open_memory(file.data(), file.size(), "many.e57", &r, message, sizeof message);
    if (extra == 65535) {
      ASSERT_EQ(status, VEF_STATUS_OK) << message;
      EXPECT_EQ(vef_scan_count(r), 65536);
      vef_close(r);
    } else {
      EXPECT_EQ(status, VEF_STATUS_UNSUPPORTED);
      EXPECT_STREQ(message, "many.e57: the XML section holds more than 65536 scans; this reader reads no more");
    }
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEF_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VEF_SANITIZED 1
#endif
#endif

#if defined(__linux__) && !defined(VEF_SANITIZED)
// The peak resident size of this process in KiB, after `reset` set it to
// the current size (/proc/self/clear_refs); -1 where Linux cannot.
long peak_kib(bool reset) {
  if (reset) {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return -1;
    const bool ok = std::fputs("5", f) >= 0;
    if (std::fclose(f) != 0 || !ok) return -1;
  }
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

// Catches XML held whole as a tree (some 140 bytes an element: 16 MB of
// <a/> took over 500 MB): elements no scan needs, outside data3D and inside
// a scan, must cost nothing.
TEST(Xml, MemoryGrowsWithTheScansNotTheXml) {
  std::string flood;
  for (int i = 0; i < 2000000; ++i) flood += "<a/>";
  const std::vector<uint8_t> file = e57w::write_file({small_scan(10)}, [&](std::string& xml) {
    xml_replace("<data3D", flood + "<data3D")(xml);
    xml_replace("<points", "<ext:more>" + flood + "</ext:more><points")(xml);
  });
  const long before = peak_kib(true);
  if (before < 0) GTEST_SKIP() << "no /proc/self/clear_refs";
  const Read got = read_all(file);
  const long after = peak_kib(false);
  ASSERT_EQ(got.status, VEF_STATUS_OK) << got.message;
  ASSERT_EQ(got.records.at(0).size(), 10u);
  EXPECT_LT(after - before, 16 * 1024) << "KiB more at the peak, for a file of " << file.size() / 1024 << " KiB";
}
#endif

#if !defined(_WIN32)
// Catches an open that waits for ever on a FIFO nobody writes (the test
// then hangs until ctest's timeout), and a folder or a device taken for a
// file.
TEST(Files, RefusesWhatIsNotARegularFile) {
  const std::string fifo = ::testing::TempDir() + "vef_fifo_" + std::to_string(::getpid()) + ".e57";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, ::testing::TempDir(), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    VefReader* r = nullptr;
    char message[300] = "";
    EXPECT_EQ(vef_open(path.c_str(), &r, message, sizeof message), VEF_STATUS_IO);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(std::string(message), path + ": not a regular file");
  }
  std::remove(fifo.c_str());
}
#endif

}  // namespace
