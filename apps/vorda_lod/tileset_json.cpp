/*
 * Turns a build result and its coordinate system into the text of tileset.json, appended piece by
 * piece to one string. It starts with kManifestHead, the bytes by which has_manifest() recognises
 * the tool's folder on a later run, so nothing may come before them. Small helpers write the
 * numbers, boxes and quoted strings, and a box or coordinate system that is absent becomes null.
 */
#include "tileset_json.hpp"

#include <cstdio>
#include <cstdlib>

#include "output_folder.hpp"

namespace lodapp {
namespace {

// Doubles in the shortest form that reads back to the same bits.
void number(std::string& out, double v) {
  char text[32];
  // 0.1 reads back at 15 digits, while 0.1 + 0.2 needs 17 and gives 0.30000000000000004; 17 are
  // enough for any finite double.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  out += text;
}

void box(std::string& out, const lod::Box& b) {
  out += '[';
  for (int k = 0; k < 6; ++k) {
    if (k) out += ", ";
    // The minimum corner comes first, so k = 4 writes hi[1].
    number(out, k < 3 ? b.lo[k] : b.hi[k - 3]);
  }
  out += ']';
}

void text(std::string& out, const std::string& s) {
  out += '"';
  for (const char c : s) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and pass for a control
    // character.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

std::string tileset_json(const lod::Result& r, const Crs& crs, const std::string& version) {
  std::string o = kManifestHead;
  o += " \"version\": 1, \"tool_version\": ";
  text(o, version);
  o += ",\n \"points\": " + std::to_string(r.points) + ", \"records\": " + std::to_string(r.records) +
       ", \"skipped\": " + std::to_string(r.skipped) + ",\n \"box\": ";
  if (r.points)
    box(o, r.box);
  else
    o += "null";
  o += ",\n \"crs\": {\"epsg\": ";
  o += crs.epsg ? std::to_string(crs.epsg) : "null";
  o += ", \"name\": ";
  // A name without a code is dropped, as epsg 0 stands for none.
  if (crs.epsg && !crs.name.empty())
    text(o, crs.name);
  else
    o += "null";
  o += "},\n \"wgs84\": ";
  if (crs.wgs84) {
    o += "{\"west\": ";
    number(o, crs.west);
    o += ", \"south\": ";
    number(o, crs.south);
    o += ", \"east\": ";
    number(o, crs.east);
    o += ", \"north\": ";
    number(o, crs.north);
    o += "}";
  } else {
    o += "null";
  }
  o += ",\n \"step\": 0.0001,\n \"files\": {\"points\": \"";
  o += kPoints;
  o += "\", \"ids\": \"";
  o += kIds;
  o += "\"},\n \"depth\": " + std::to_string(r.depth) + ",\n \"nodes\": [";
  for (size_t i = 0; i < r.nodes.size(); ++i) {
    const lod::Node& n = r.nodes[i];
    o += i ? ",\n  " : "\n  ";
    // The index is the id, so parent and children must be positions in this same vector.
    o += "{\"id\": " + std::to_string(i) + ", \"parent\": " + std::to_string(n.parent) +
         ", \"level\": " + std::to_string(n.level) + ", \"bounds\": ";
    box(o, n.bounds);
    o += ", \"qbox\": ";
    box(o, n.qbox);
    o += ", \"count\": " + std::to_string(n.count) + ", \"stride\": " + std::to_string(n.stride) +
         ", \"offset\": " + std::to_string(n.offset) + ", \"bytes\": " + std::to_string(n.bytes) +
         ", \"ids_offset\": " + std::to_string(n.ids_offset) + ", \"ids_bytes\": " + std::to_string(n.ids_bytes) +
         ", \"children\": [";
    for (size_t c = 0; c < n.children.size(); ++c) o += (c ? ", " : "") + std::to_string(n.children[c]);
    o += "]}";
  }
  o += "\n ]\n}\n";
  return o;
}

}  // namespace lodapp
