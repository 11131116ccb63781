// Reads a tile set back without the writer's code and proves its rules:
//   - tileset.json has the fields of docs/tileset.md; node i has id i, its
//     parent comes before it and lists it as a child, levels count down from
//     the root, each child's bounds lie inside its parent's;
//   - every node's records and streams lie where it says, back to back in
//     node order and covering both files exactly; the stride is 11 exactly
//     when qbox spans at most 6.5535 on every axis, else 14;
//   - every record decodes (qbox min + n * 0.0001) to a point inside the
//     node's bounds, within 0.000112 of the input point, with its colour and
//     intensity; every stream decodes to increasing record numbers;
//   - every packed input point is in exactly one node; the record numbers
//     are those of the input (skipped records numbered, not stored);
//   - each inner node holds the evenly spaced sample of its subtree's points
//     (positions floor(N (2t + 1) / 2S) in record order), and each child
//     holds the points of its side of the middle of the parent's bounds on
//     their longest axis.
// usage: tileset_check DIR [--sample S] [--leaf L] [--format F] INPUT...
// The inputs are read through the tool's readers, not its builder.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "inputs.hpp"

using nlohmann::json;

namespace {

int failures = 0;
void fail(const std::string& what) {
  if (++failures <= 20) std::fprintf(stderr, "tileset_check: %s\n", what.c_str());
}

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

struct Point {
  double x[3];
  uint8_t rgbi[4];
  bool invalid;
};

double le_double(const uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);  // the machine is little-endian, as the files are
  return v;
}
uint32_t le(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint32_t be(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// One index delta stream at `p` (at most `left` bytes): its indices, and its
// length in `used`; false when malformed.
bool decode_stream(const uint8_t* p, size_t left, std::vector<uint64_t>& out, size_t& used) {
  if (left < 8) return false;
  const uint32_t count = le(p, 2), version = p[2], width = p[3];
  const uint64_t first = le(p + 4, 4);
  if (version != 1 || count < 1 || count > 16384) return false;
  size_t payload;
  switch (width) {
    case 0:
      payload = 0;
      break;
    case 8:
      payload = (count + 6) / 8;
      break;
    case 1:
      payload = count - 1;
      break;
    case 2:
      payload = 2 * (count - 1);
      break;
    case 4:
      payload = 4 * (count - 1);
      break;
    default:
      return false;
  }
  if (left < 8 + payload) return false;
  const uint8_t* d = p + 8;
  uint64_t v = first;
  out.push_back(v);
  for (uint32_t k = 1; k < count; ++k) {
    uint64_t next;
    switch (width) {
      case 0:
        next = v + 1;
        break;
      case 8:
        next = v + 1 + ((d[(k - 1) / 8] >> ((k - 1) % 8)) & 1);
        break;
      case 1:
        next = v + 1 + d[k - 1];
        break;
      case 2:
        next = v + 1 + le(d + 2 * (k - 1), 2);
        break;
      default:
        next = le(d + 4 * (k - 1), 4);
        break;
    }
    if (next <= v) return false;
    out.push_back(v = next);
  }
  used = 8 + payload;
  return true;
}

std::vector<double> six(const json& j, const std::string& what) {
  std::vector<double> v;
  if (!j.is_array() || j.size() != 6) {
    fail(what + " is not six numbers");
    return std::vector<double>(6, 0.0);
  }
  for (const json& x : j) v.push_back(x.get<double>());
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tileset_check DIR [--sample S] [--leaf L] [--format F] INPUT...\n");
    return 2;
  }
  const std::string dir = argv[1];
  uint64_t sample = 16384, leaf = 32768;
  lodapp::Format format = lodapp::Format::automatic;
  std::vector<std::string> paths;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sample" && i + 1 < argc)
      sample = std::stoull(argv[++i]);
    else if (a == "--leaf" && i + 1 < argc)
      leaf = std::stoull(argv[++i]);
    else if (a == "--format" && i + 1 < argc) {
      const std::string f = argv[++i];
      format = f == "raw"    ? lodapp::Format::raw
               : f == "text" ? lodapp::Format::text
               : f == "e57"  ? lodapp::Format::e57
               : f == "las"  ? lodapp::Format::las
                             : lodapp::Format::automatic;
    } else
      paths.push_back(a);
  }
  std::string error;
  lodapp::InputFacts facts;
  auto source = lodapp::open_inputs(paths, format, facts, error);
  if (!source) {
    std::fprintf(stderr, "tileset_check: %s\n", error.c_str());
    return 2;
  }
  std::vector<uint8_t> raw, chunk(4096 * 40);
  while (const size_t got = source->read(chunk.data(), 4096))
    raw.insert(raw.end(), chunk.begin(), chunk.begin() + got * 40);
  if (!source->error().empty()) {
    std::fprintf(stderr, "tileset_check: %s\n", source->error().c_str());
    return 2;
  }
  std::vector<Point> input(raw.size() / 40);
  for (size_t i = 0; i < input.size(); ++i) {
    const uint8_t* r = raw.data() + 40 * i;
    Point& p = input[i];
    for (int k = 0; k < 3; ++k) p.x[k] = le_double(r + 8 * k);
    const bool colour = r[35] == 0, intensity = r[36] == 0;
    for (int k = 0; k < 3; ++k) p.rgbi[k] = colour ? r[32 + k] : 200;
    p.rgbi[3] = intensity ? static_cast<uint8_t>(le_double(r + 24)) : 0;
    p.invalid = r[37] != 0;
  }

  std::ifstream f(dir + "/tileset.json");
  json t;
  try {
    f >> t;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tileset_check: tileset.json: %s\n", e.what());
    return 1;
  }
  for (const char* key : {"points", "box", "crs", "wgs84", "files", "nodes"})
    if (!t.contains(key)) fail(std::string("tileset.json has no ") + key);
  if (failures) return 1;
  if (!t["crs"].contains("epsg") || !t["crs"].contains("name")) fail("crs lacks epsg or name");
  if (!t["wgs84"].is_null())
    for (const char* key : {"west", "south", "east", "north"})
      if (!t["wgs84"].contains(key)) fail(std::string("wgs84 has no ") + key);
  const std::vector<uint8_t> points = slurp(dir + "/" + t["files"]["points"].get<std::string>());
  const std::vector<uint8_t> ids = slurp(dir + "/" + t["files"]["ids"].get<std::string>());
  const json& nodes = t["nodes"];

  uint64_t packed = 0;
  for (const Point& p : input) packed += !p.invalid;
  if (t["points"].get<uint64_t>() != packed) fail("points is not the packed input count");

  // Per node: its record numbers, decoded.
  const size_t n = nodes.size();
  std::vector<std::vector<uint64_t>> members(n);
  std::vector<int> owner(input.size(), -1);
  uint64_t points_at = 0, ids_at = 0;
  for (size_t i = 0; i < n; ++i) {
    const json& node = nodes[i];
    const std::string where = "node " + std::to_string(i);
    if (node["id"].get<uint64_t>() != i) fail(where + ": id out of order");
    const int64_t parent = node["parent"].get<int64_t>();
    const uint32_t level = node["level"].get<uint32_t>();
    const std::vector<double> b = six(node["bounds"], where + " bounds"), q = six(node["qbox"], where + " qbox");
    if (i == 0 ? parent != -1 || level != 0 : parent < 0 || parent >= static_cast<int64_t>(i))
      fail(where + ": parent " + std::to_string(parent));
    if (parent >= 0) {
      const json& up = nodes[parent];
      if (level != up["level"].get<uint32_t>() + 1) fail(where + ": level not one below its parent's");
      const std::vector<double> pb = six(up["bounds"], "parent bounds");
      for (int k = 0; k < 3; ++k)
        if (b[k] < pb[k] || b[k + 3] > pb[k + 3]) fail(where + ": bounds not inside the parent's");
      bool listed = false;
      for (const json& c : up["children"]) listed = listed || c.get<uint64_t>() == i;
      if (!listed) fail(where + ": not among its parent's children");
    }
    for (const json& c : node["children"])
      if (c.get<uint64_t>() <= i || c.get<uint64_t>() >= n ||
          nodes[c.get<uint64_t>()]["parent"].get<int64_t>() != int64_t(i))
        fail(where + ": a child that does not name it as parent");
    const uint64_t count = node["count"].get<uint64_t>();
    const int stride = node["stride"].get<int>();
    bool fits11 = true;
    for (int k = 0; k < 3; ++k) fits11 = fits11 && q[k + 3] - q[k] <= 65535 * 0.0001;
    if (stride != (fits11 ? 11 : 14)) fail(where + ": stride " + std::to_string(stride) + " does not suit its qbox");
    const uint64_t offset = node["offset"].get<uint64_t>(), bytes = node["bytes"].get<uint64_t>();
    const uint64_t ids_offset = node["ids_offset"].get<uint64_t>(), ids_bytes = node["ids_bytes"].get<uint64_t>();
    if (offset != points_at || bytes != count * stride) fail(where + ": records not where they belong");
    if (ids_offset != ids_at) fail(where + ": streams not where they belong");
    points_at = offset + bytes;
    ids_at = ids_offset + ids_bytes;
    if (points_at > points.size() || ids_at > ids.size()) {
      fail(where + ": beyond the end of a file");
      return 1;
    }
    // The streams, back to back.
    std::vector<uint64_t>& m = members[i];
    for (size_t at = 0; at < ids_bytes;) {
      size_t used = 0;
      if (!decode_stream(ids.data() + ids_offset + at, ids_bytes - at, m, used)) {
        fail(where + ": a malformed stream");
        break;
      }
      at += used;
    }
    if (m.size() != count) {
      fail(where + ": streams hold " + std::to_string(m.size()) + " numbers for " + std::to_string(count) + " points");
      continue;
    }
    for (uint64_t j = 0; j < count; ++j) {
      if (j && m[j] <= m[j - 1]) fail(where + ": record numbers not increasing");
      if (m[j] >= input.size() || input[m[j]].invalid) {
        fail(where + ": record number " + std::to_string(m[j]) + " is not a packed input point");
        continue;
      }
      if (owner[m[j]] >= 0) fail("record " + std::to_string(m[j]) + " is in two nodes");
      owner[m[j]] = static_cast<int>(i);
      const Point& p = input[m[j]];
      const uint8_t* rec = points.data() + offset + j * stride;
      const int w = stride == 11 ? 2 : 3;
      for (int k = 0; k < 3; ++k) {
        const double x = q[k] + be(rec + k * w, w) * 0.0001;
        if (std::fabs(x - p.x[k]) > 0.000112) fail(where + ": a position off its input point");
        if (p.x[k] < b[k] || p.x[k] > b[k + 3]) fail(where + ": a point outside the bounds");
      }
      if (std::memcmp(rec + 3 * w, p.rgbi, 4) != 0 || rec[3 * w + 4] != 0) fail(where + ": colour or intensity differ");
    }
  }
  if (points_at != points.size() || ids_at != ids.size()) fail("the files hold bytes no node names");
  for (size_t r = 0; r < input.size(); ++r)
    if (!input[r].invalid && owner[r] < 0) fail("record " + std::to_string(r) + " is in no node");
  if (failures) {
    std::fprintf(stderr, "tileset_check: %d failures\n", failures);
    return 1;
  }

  // The splits: each node's points against its subtree's, bottom up.
  std::vector<std::vector<uint64_t>> subtree(n);
  for (size_t i = n; i-- > 0;) {
    std::vector<uint64_t>& all = subtree[i];
    all = members[i];
    for (const json& c : nodes[i]["children"]) {
      const auto& sub = subtree[c.get<uint64_t>()];
      all.insert(all.end(), sub.begin(), sub.end());
    }
    std::sort(all.begin(), all.end());
    const uint64_t total = all.size(), count = members[i].size();
    const std::string where = "node " + std::to_string(i);
    if (nodes[i]["children"].empty()) {
      if (total > leaf) fail(where + ": a leaf with more than --leaf points");
      continue;
    }
    if (count != 0 && count != std::min<uint64_t>(sample, total)) fail(where + ": sample of the wrong size");
    for (uint64_t t2 = 0; t2 < count; ++t2) {
      const uint64_t pos = static_cast<uint64_t>(static_cast<unsigned __int128>(total) * (2 * t2 + 1) / (2 * count));
      if (all[pos] != members[i][t2]) {
        fail(where + ": sample " + std::to_string(t2) + " is not at its evenly spaced position");
        break;
      }
    }
    const std::vector<double> b = six(nodes[i]["bounds"], "bounds");
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (b[k + 3] - b[k] > b[axis + 3] - b[axis]) axis = k;
    const double mid = 0.5 * (b[axis] + b[axis + 3]);
    for (const json& c : nodes[i]["children"]) {
      const std::vector<double> cb = six(nodes[c.get<uint64_t>()]["bounds"], "bounds");
      const bool lower = cb[axis + 3] == mid && cb[axis] == b[axis];
      const bool upper = cb[axis] == mid && cb[axis + 3] == b[axis + 3];
      if (!lower && !upper) fail(where + ": a child that is not a half at the middle");
      for (uint64_t r : subtree[c.get<uint64_t>()]) {
        const double v = input[r].x[axis];
        if (lower ? v > mid : v < mid) fail(where + ": a point on the wrong side");
      }
    }
  }
  if (failures) {
    std::fprintf(stderr, "tileset_check: %d failures\n", failures);
    return 1;
  }
  std::printf("tileset_check: %zu nodes, %llu points: every rule holds\n", n, static_cast<unsigned long long>(packed));
  return 0;
}
