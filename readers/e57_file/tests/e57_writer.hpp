// A small E57 writer for the reader's tests, benchmark and fuzz seeds,
// written from the format's published structure: 1024-byte pages with a
// big-endian CRC-32C, a 48-byte file header, one compressed-vector section
// per scan (section header, data packets with one bytestream per prototype
// field, bit-packed integers least-significant bit first), then the XML.
//
// Each field's bytestream is cut into packets by byte counts of its own
// (ScanSpec::chunk), not at value boundaries, so values straddle packets and
// streams move out of step, as the format allows.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e57w {

enum class Type { float32, float64, integer, scaled, string };

struct FieldSpec {
  std::string name;
  Type type = Type::float64;
  int64_t minimum = 0, maximum = 0;  // integer and scaled
  double scale = 1, offset = 0;      // scaled
  std::optional<double> float_min, float_max;
  // Values: stored integers (integer, scaled) or numbers (float types).
  std::vector<int64_t> ints;
  std::vector<double> reals;
  std::vector<std::string> strings;
};

inline FieldSpec field(std::string name, Type type, int64_t minimum = 0, int64_t maximum = 0, double scale = 1) {
  FieldSpec f;
  f.name = std::move(name);
  f.type = type;
  f.minimum = minimum;
  f.maximum = maximum;
  f.scale = scale;
  return f;
}

struct ScanSpec {
  std::string name = "scan", guid = "scan-guid";
  std::vector<FieldSpec> fields;
  uint64_t records = 0;
  std::optional<uint64_t> record_count_in_xml;               // to make the XML disagree with the data
  std::optional<std::vector<double>> rotation, translation;  // w x y z; x y z
  std::optional<std::vector<double>> intensity_limits;       // min, max (Float elements)
  std::optional<std::vector<int64_t>> colour_limits;         // r min, max, g min, max, b min, max (Integer)
  // Bytes of field f's stream in packet k; at least 1.
  std::function<size_t(size_t field, size_t packet)> chunk = [](size_t, size_t) { return size_t{4000}; };
  bool extra_packets = false;  // an index packet and an empty packet among the data packets
  bool no_section = false;     // fileOffset 0, nothing written (for zero records)
  std::string extra_xml;       // appended inside the scan's Structure
};

inline uint32_t crc32c(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

constexpr uint64_t kPage = 1024, kData = 1020;
inline uint64_t to_physical(uint64_t logical) { return logical / kData * kPage + logical % kData; }

inline void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void set_le(std::vector<uint8_t>& out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

inline unsigned width_of(const FieldSpec& f) {
  const uint64_t range = static_cast<uint64_t>(f.maximum) - static_cast<uint64_t>(f.minimum);
  unsigned w = 0;
  while (w < 64 && (range >> w) != 0) ++w;
  return w;
}

// The field's whole bytestream.
inline std::vector<uint8_t> stream_of(const FieldSpec& f, uint64_t records) {
  std::vector<uint8_t> out;
  if (f.type == Type::float64 || f.type == Type::float32) {
    for (uint64_t i = 0; i < records; ++i) {
      if (f.type == Type::float64) {
        uint64_t b;
        std::memcpy(&b, &f.reals[i], 8);
        put_le(out, b, 8);
      } else {
        const float v = static_cast<float>(f.reals[i]);
        uint32_t b;
        std::memcpy(&b, &v, 4);
        put_le(out, b, 4);
      }
    }
    return out;
  }
  if (f.type == Type::string) {
    // Each string after its length: one byte (length << 1) below 128, else
    // eight bytes (length << 1 | 1).
    for (uint64_t i = 0; i < records; ++i) {
      const std::string& t = f.strings[i];
      if (t.size() < 128)
        put_le(out, t.size() << 1, 1);
      else
        put_le(out, t.size() << 1 | 1, 8);
      out.insert(out.end(), t.begin(), t.end());
    }
    return out;
  }
  const unsigned w = width_of(f);
  uint64_t bit = 0;
  out.assign(static_cast<size_t>((records * w + 7) / 8), 0);
  for (uint64_t i = 0; i < records; ++i) {
    const uint64_t raw = static_cast<uint64_t>(f.ints[i]) - static_cast<uint64_t>(f.minimum);
    for (unsigned k = 0; k < w; ++k, ++bit)
      if ((raw >> k) & 1) out[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(1u << (bit % 8));
  }
  return out;
}

inline std::string number(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

inline std::string field_xml(const FieldSpec& f) {
  std::string s = "<" + f.name;
  switch (f.type) {
    case Type::float64:
      s += " type=\"Float\"";
      break;
    case Type::float32:
      s += " type=\"Float\" precision=\"single\"";
      break;
    case Type::integer:
      s += " type=\"Integer\"";
      break;
    case Type::scaled:
      s += " type=\"ScaledInteger\"";
      break;
    case Type::string:
      s += " type=\"String\"";
      break;
  }
  if (f.type == Type::integer || f.type == Type::scaled)
    s += " minimum=\"" + std::to_string(f.minimum) + "\" maximum=\"" + std::to_string(f.maximum) + "\"";
  if (f.type == Type::scaled) s += " scale=\"" + number(f.scale) + "\" offset=\"" + number(f.offset) + "\"";
  if (f.float_min) s += " minimum=\"" + number(*f.float_min) + "\"";
  if (f.float_max) s += " maximum=\"" + number(*f.float_max) + "\"";
  return s + "/>";
}

// Writes the section of one scan at the end of `logical`; returns its
// physical offset.
inline uint64_t write_section(std::vector<uint8_t>& logical, const ScanSpec& scan) {
  const size_t start = logical.size();
  put_le(logical, 1, 1);
  put_le(logical, 0, 7);
  put_le(logical, 0, 8);  // length, set below
  put_le(logical, to_physical(start + 32), 8);
  put_le(logical, 0, 8);
  std::vector<std::vector<uint8_t>> streams;
  for (const FieldSpec& f : scan.fields) streams.push_back(stream_of(f, scan.records));
  std::vector<size_t> at(streams.size(), 0);
  const size_t n = streams.size();
  for (size_t packet = 0;; ++packet) {
    bool left = false;
    for (size_t f = 0; f < n; ++f) left = left || at[f] < streams[f].size();
    if (!left && packet > 0) break;
    if (scan.extra_packets && packet == 1) {
      // An empty packet of 8 bytes and an index packet of 16, both skipped.
      put_le(logical, 2, 1), put_le(logical, 0, 1), put_le(logical, 7, 2), put_le(logical, 0, 4);
      put_le(logical, 0, 1), put_le(logical, 0, 1), put_le(logical, 15, 2), put_le(logical, 0, 8),
          put_le(logical, 0, 4);
    }
    std::vector<size_t> take(n);
    size_t body = 6 + 2 * n;
    for (size_t f = 0; f < n; ++f) {
      take[f] = std::min(streams[f].size() - at[f], scan.chunk(f, packet));
      if (body + take[f] > 65532) take[f] = 65532 - body;
      body += take[f];
    }
    const size_t length = (body + 3) / 4 * 4;
    put_le(logical, 1, 1);
    put_le(logical, 0, 1);
    put_le(logical, length - 1, 2);
    put_le(logical, n, 2);
    for (size_t f = 0; f < n; ++f) put_le(logical, take[f], 2);
    for (size_t f = 0; f < n; ++f) {
      logical.insert(logical.end(), streams[f].begin() + static_cast<long>(at[f]),
                     streams[f].begin() + static_cast<long>(at[f] + take[f]));
      at[f] += take[f];
    }
    logical.resize(start + (logical.size() - start + 3) / 4 * 4, 0);
  }
  set_le(logical, start + 8, logical.size() - start, 8);
  return to_physical(start);
}

// The whole file as bytes.
// `edit_xml` may change the XML text before it is written (for tests of
// malformed XML).
inline std::vector<uint8_t> write_file(const std::vector<ScanSpec>& scans,
                                       const std::function<void(std::string&)>& edit_xml = nullptr) {
  std::vector<uint8_t> logical(48, 0);
  std::vector<uint64_t> offsets;
  for (const ScanSpec& s : scans) offsets.push_back(s.no_section ? 0 : write_section(logical, s));

  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<e57Root type=\"Structure\" xmlns=\"http://www.astm.org/COMMIT/E57/2010-e57-v1.0\" "
      "xmlns:ext=\"http://example.org/extension\">\n"
      "<formatName type=\"String\"><![CDATA[ASTM E57 3D Imaging Data File]]></formatName>\n"
      "<versionMajor type=\"Integer\">1</versionMajor><versionMinor type=\"Integer\"/>\n"
      "<data3D type=\"Vector\" allowHeterogeneousChildren=\"1\">\n";
  for (size_t i = 0; i < scans.size(); ++i) {
    const ScanSpec& s = scans[i];
    xml += "<vectorChild type=\"Structure\">\n<guid type=\"String\"><![CDATA[" + s.guid + "]]></guid>\n";
    xml += "<name type=\"String\"><![CDATA[" + s.name + "]]></name>\n";
    if (s.rotation || s.translation) {
      xml += "<pose type=\"Structure\">";
      if (s.rotation) {
        const char* k[] = {"w", "x", "y", "z"};
        xml += "<rotation type=\"Structure\">";
        for (int j = 0; j < 4; ++j)
          xml += std::string("<") + k[j] + " type=\"Float\">" + number((*s.rotation)[j]) + "</" + k[j] + ">";
        xml += "</rotation>";
      }
      if (s.translation) {
        const char* k[] = {"x", "y", "z"};
        xml += "<translation type=\"Structure\">";
        for (int j = 0; j < 3; ++j)
          xml += std::string("<") + k[j] + " type=\"Float\">" + number((*s.translation)[j]) + "</" + k[j] + ">";
        xml += "</translation>";
      }
      xml += "</pose>\n";
    }
    if (s.intensity_limits)
      xml += "<intensityLimits type=\"Structure\"><intensityMinimum type=\"Float\">" +
             number((*s.intensity_limits)[0]) + "</intensityMinimum><intensityMaximum type=\"Float\">" +
             number((*s.intensity_limits)[1]) + "</intensityMaximum></intensityLimits>\n";
    if (s.colour_limits) {
      const char* k[] = {"colorRedMinimum",   "colorRedMaximum",  "colorGreenMinimum",
                         "colorGreenMaximum", "colorBlueMinimum", "colorBlueMaximum"};
      xml += "<colorLimits type=\"Structure\">";
      for (int j = 0; j < 6; ++j)
        xml +=
            std::string("<") + k[j] + " type=\"Integer\">" + std::to_string((*s.colour_limits)[j]) + "</" + k[j] + ">";
      xml += "</colorLimits>\n";
    }
    xml += s.extra_xml;
    xml += "<points type=\"CompressedVector\" fileOffset=\"" + std::to_string(offsets[i]) + "\" recordCount=\"" +
           std::to_string(s.record_count_in_xml.value_or(s.records)) + "\">\n<prototype type=\"Structure\">\n";
    for (const FieldSpec& f : s.fields) xml += field_xml(f) + "\n";
    xml +=
        "</prototype>\n<codecs type=\"Vector\" allowHeterogeneousChildren=\"1\"></codecs>\n</points>\n"
        "</vectorChild>\n";
  }
  xml += "</data3D>\n</e57Root>\n";
  if (edit_xml) edit_xml(xml);
  const uint64_t xml_logical = logical.size();
  logical.insert(logical.end(), xml.begin(), xml.end());

  const uint64_t pages = (logical.size() + kData - 1) / kData;
  logical.resize(pages * kData, 0);
  std::vector<uint8_t> header;
  header.insert(header.end(), {'A', 'S', 'T', 'M', '-', 'E', '5', '7'});
  put_le(header, 1, 4);
  put_le(header, 0, 4);
  put_le(header, pages * kPage, 8);
  put_le(header, to_physical(xml_logical), 8);
  put_le(header, xml.size(), 8);
  put_le(header, kPage, 8);
  std::memcpy(logical.data(), header.data(), header.size());

  std::vector<uint8_t> file;
  file.reserve(pages * kPage);
  for (uint64_t p = 0; p < pages; ++p) {
    const uint8_t* page = logical.data() + p * kData;
    file.insert(file.end(), page, page + kData);
    const uint32_t c = crc32c(page, kData);
    file.insert(file.end(), {static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                             static_cast<uint8_t>(c)});
  }
  return file;
}

// Recomputes every page's checksum after a test has changed bytes on purpose.
inline void fix_checksums(std::vector<uint8_t>& file) {
  for (size_t p = 0; p + kPage <= file.size(); p += kPage) {
    const uint32_t c = crc32c(file.data() + p, kData);
    for (int k = 0; k < 4; ++k) file[p + kData + static_cast<size_t>(k)] = static_cast<uint8_t>(c >> (24 - 8 * k));
  }
}

// Logical byte L of the file, as an index into the physical bytes.
inline size_t physical_index(uint64_t logical) { return static_cast<size_t>(to_physical(logical)); }

}  // namespace e57w
