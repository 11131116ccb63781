// A small writer of LAS files for the reader's tests, benchmark and
// converter: any version 1.0 .. 1.4, any point format 0 .. 10, extra bytes,
// VLRs and EVLRs, the GeoTIFF keys and WKT records, and the 32- and 64-bit
// point counts, from the format's published layout. Fields the reader reads
// past (GPS time, near infrared, wave packets, extra bytes) are filled with
// a pattern, so a reader that took them would be caught.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lasw {

struct Point {
  double x = 0, y = 0, z = 0;
  uint16_t intensity = 0;
  uint16_t red = 0, green = 0, blue = 0;
  bool withheld = false;
  uint8_t classification = 2;
};

struct Record {
  std::string user;  // at most 16 bytes
  uint16_t id = 0;
  std::vector<uint8_t> data;
  std::string description = "test record";
};

struct Spec {
  unsigned minor = 2;   // version 1.minor
  unsigned format = 2;  // point format 0 .. 10
  unsigned extra_bytes = 0;
  double scale[3] = {0.001, 0.001, 0.001};
  double offset[3] = {0, 0, 0};
  uint16_t global_encoding = 0;
  std::vector<Record> vlrs;
  std::vector<Record> evlrs;  // 1.4 only
  bool legacy_count = true;   // write the 32-bit count (1.4 formats 6..10 leave it 0 regardless)
  bool wide_count = true;     // 1.4: write the 64-bit count
  unsigned gap = 0;           // bytes between the last VLR and the points
  uint8_t fill = 0xA5;        // the fields read past
};

constexpr unsigned kFormatBytes[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

inline unsigned header_bytes(unsigned minor) { return minor >= 4 ? 375 : minor == 3 ? 235 : 227; }
inline unsigned record_bytes(const Spec& s) { return kFormatBytes[s.format] + s.extra_bytes; }
inline unsigned colour_at(unsigned format) {
  return format == 2 ? 20 : format == 3 || format == 5 ? 28 : format == 7 || format == 8 || format == 10 ? 30 : 0;
}

inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
inline void put64(uint8_t* p, uint64_t v) {
  for (int k = 0; k < 8; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
inline void put_double(uint8_t* p, double d) {
  uint64_t v;
  std::memcpy(&v, &d, sizeof v);
  put64(p, v);
}
inline void put_text(uint8_t* p, size_t n, const std::string& s) {
  std::memcpy(p, s.data(), s.size() < n ? s.size() : n);
}

// The stored integer of a coordinate.
inline int32_t stored(double v, double scale, double offset) {
  return static_cast<int32_t>(std::llround((v - offset) / scale));
}

inline uint64_t vlr_bytes(const Spec& s) {
  uint64_t n = 0;
  for (const Record& r : s.vlrs) n += 54 + r.data.size();
  return n;
}
inline uint64_t point_offset(const Spec& s) { return header_bytes(s.minor) + vlr_bytes(s) + s.gap; }

// The public header and the VLRs (and the gap): the bytes before the first
// point of a file of `count` points with the given bounds.
inline std::vector<uint8_t> header(const Spec& s, uint64_t count, const double min[3], const double max[3]) {
  std::vector<uint8_t> out(static_cast<size_t>(point_offset(s)), 0);
  uint8_t* h = out.data();
  std::memcpy(h, "LASF", 4);
  if (s.minor >= 1) put16(h + 4, 7);  // file source id
  if (s.minor >= 2) put16(h + 6, s.global_encoding);
  h[24] = 1;
  h[25] = static_cast<uint8_t>(s.minor);
  put_text(h + 26, 32, "test system");
  put_text(h + 58, 32, "las_writer");
  put16(h + 90, 3);
  put16(h + 92, 2026);
  put16(h + 94, static_cast<uint16_t>(header_bytes(s.minor)));
  put32(h + 96, static_cast<uint32_t>(point_offset(s)));
  put32(h + 100, static_cast<uint32_t>(s.vlrs.size()));
  h[104] = static_cast<uint8_t>(s.format);
  put16(h + 105, static_cast<uint16_t>(record_bytes(s)));
  const bool legacy = s.legacy_count && count <= UINT32_MAX && !(s.minor >= 4 && s.format >= 6);
  if (legacy) {
    put32(h + 107, static_cast<uint32_t>(count));
    put32(h + 111, static_cast<uint32_t>(count));  // all first returns
  }
  for (int k = 0; k < 3; ++k) {
    put_double(h + 131 + 8 * k, s.scale[k]);
    put_double(h + 155 + 8 * k, s.offset[k]);
    put_double(h + 179 + 16 * k, max[k]);
    put_double(h + 187 + 16 * k, min[k]);
  }
  if (s.minor >= 4) {
    if (!s.evlrs.empty()) put64(h + 235, point_offset(s) + count * record_bytes(s));
    put32(h + 243, static_cast<uint32_t>(s.evlrs.size()));
    if (s.wide_count) {
      put64(h + 247, count);
      put64(h + 255, count);
    }
  }
  size_t at = header_bytes(s.minor);
  for (const Record& r : s.vlrs) {
    put_text(h + at + 2, 16, r.user);
    put16(h + at + 18, r.id);
    put16(h + at + 20, static_cast<uint16_t>(r.data.size()));
    put_text(h + at + 22, 32, r.description);
    if (!r.data.empty()) std::memcpy(h + at + 54, r.data.data(), r.data.size());
    at += 54 + r.data.size();
  }
  return out;
}

// One point record appended to `out`.
inline void append_point(const Spec& s, const Point& p, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  out.resize(at + record_bytes(s), s.fill);
  uint8_t* r = out.data() + at;
  const bool wide = s.format >= 6;
  put32(r, static_cast<uint32_t>(stored(p.x, s.scale[0], s.offset[0])));
  put32(r + 4, static_cast<uint32_t>(stored(p.y, s.scale[1], s.offset[1])));
  put32(r + 8, static_cast<uint32_t>(stored(p.z, s.scale[2], s.offset[2])));
  put16(r + 12, p.intensity);
  if (wide) {
    r[14] = 0x11;  // return 1 of 1
    r[15] = static_cast<uint8_t>(p.withheld ? 0x04 : 0x00);
    r[16] = p.classification;
  } else {
    r[14] = 0x09;
    r[15] = static_cast<uint8_t>((p.classification & 0x1F) | (p.withheld ? 0x80 : 0x00));
  }
  if (const unsigned c = colour_at(s.format)) {
    put16(r + c, p.red);
    put16(r + c + 2, p.green);
    put16(r + c + 4, p.blue);
  }
}

inline std::vector<uint8_t> evlrs(const Spec& s) {
  std::vector<uint8_t> out;
  for (const Record& r : s.evlrs) {
    const size_t at = out.size();
    out.resize(at + 60 + r.data.size(), 0);
    uint8_t* e = out.data() + at;
    put_text(e + 2, 16, r.user);
    put16(e + 18, r.id);
    put64(e + 20, r.data.size());
    put_text(e + 28, 32, r.description);
    if (!r.data.empty()) std::memcpy(e + 60, r.data.data(), r.data.size());
  }
  return out;
}

// A whole file: header, VLRs, points, EVLRs. The header's bounds are those
// of the points (0 when there are none).
inline std::vector<uint8_t> write(const Spec& s, const std::vector<Point>& points) {
  double min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
  for (size_t i = 0; i < points.size(); ++i) {
    const double v[3] = {points[i].x, points[i].y, points[i].z};
    for (int k = 0; k < 3; ++k) {
      if (i == 0 || v[k] < min[k]) min[k] = v[k];
      if (i == 0 || v[k] > max[k]) max[k] = v[k];
    }
  }
  std::vector<uint8_t> out = header(s, points.size(), min, max);
  out.reserve(out.size() + points.size() * record_bytes(s));
  for (const Point& p : points) append_point(s, p, out);
  const std::vector<uint8_t> tail = evlrs(s);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The GeoKeyDirectory record with the given keys (id, value) stored in the
// directory itself.
inline Record geotiff_keys(const std::vector<std::pair<uint16_t, uint16_t>>& keys) {
  Record r{"LASF_Projection", 34735, {}, "GeoKeyDirectoryTag"};
  r.data.resize(8 + 8 * keys.size(), 0);
  put16(r.data.data(), 1);
  put16(r.data.data() + 2, 1);
  put16(r.data.data() + 6, static_cast<uint16_t>(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) {
    uint8_t* k = r.data.data() + 8 + 8 * i;
    put16(k, keys[i].first);
    put16(k + 4, 1);
    put16(k + 6, keys[i].second);
  }
  return r;
}

// The OGC WKT record, NUL-terminated as writers store it.
inline Record wkt_record(const std::string& wkt) {
  Record r{"LASF_Projection", 2112, {}, "OGC WKT"};
  r.data.assign(wkt.begin(), wkt.end());
  r.data.push_back(0);
  return r;
}

}  // namespace lasw
