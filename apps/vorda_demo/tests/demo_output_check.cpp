// Reads back what vorda_demo wrote and compares it with the split made
// afresh from the same input:
//   demo_output_check RAW_INPUT OUT_DIR SUMMARY_JSON
// RAW_INPUT is the raw E57Record file the demo ran on, OUT_DIR its --out
// folder and SUMMARY_JSON its --json stdout. The split is redone with
// vop_memory, a path the demo does not take, on the manifest's axis, value
// and sample count. Catches PLY files that lose, repeat or reorder points or
// break their header, index lists that do not name the records of their
// half, a summary with anything but JSON on stdout, box doubles that do
// not read back to the same bits, and a quantizer box other than the
// manifest's or not the packed box with its maxima raised a little. Prints each mismatch; exit 1 if any.
#include <png.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "vorda/e57_pack.h"
#include "vorda/index_delta.h"
#include "vorda/point_quantize.h"

namespace {

constexpr size_t kRecord = 40, kPoint = 29, kVertex = 28;
int failures = 0;

void fail(const std::string& what) {
  std::fprintf(stderr, "demo_output_check: %s\n", what.c_str());
  ++failures;
}

bool read_file(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return true;
}

// The vertices of a PLY file in the demo's layout; false (after saying why)
// for any other header or a body that is not exactly count vertices.
bool read_ply(const std::string& path, std::string& vertices) {
  std::string bytes;
  if (!read_file(path, bytes)) return fail(path + ": cannot read"), false;
  const std::string end = "end_header\n";
  const size_t body = bytes.find(end);
  if (body == std::string::npos) return fail(path + ": no end_header"), false;
  std::istringstream header(bytes.substr(0, body));
  std::vector<std::string> lines;
  for (std::string line; std::getline(header, line);)
    if (line.rfind("comment", 0) != 0) lines.push_back(line);
  const std::vector<std::string> want = {"ply",
                                         "format binary_little_endian 1.0",
                                         "",
                                         "property double x",
                                         "property double y",
                                         "property double z",
                                         "property uchar red",
                                         "property uchar green",
                                         "property uchar blue",
                                         "property uchar intensity"};
  unsigned long long count = 0;
  if (lines.size() != want.size() || std::sscanf(lines[2].c_str(), "element vertex %llu", &count) != 1)
    return fail(path + ": unexpected header"), false;
  for (size_t i = 0; i < want.size(); ++i)
    if (i != 2 && lines[i] != want[i]) return fail(path + ": header line \"" + lines[i] + "\""), false;
  vertices = bytes.substr(body + end.size());
  if (vertices.size() != count * kVertex)
    return fail(path + ": " + std::to_string(vertices.size()) + " body bytes for " + std::to_string(count) +
                " vertices"),
           false;
  return true;
}

// The first 28 bytes of each RawPoint: the PLY vertex.
std::string as_vertices(const uint8_t* points, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out.append(reinterpret_cast<const char*>(points + i * kPoint), kVertex);
  return out;
}

std::string shortest(double v) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s RAW_INPUT OUT_DIR SUMMARY_JSON\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[2];

  // The run of packed points, as the demo's first stage makes it.
  std::string input;
  if (!read_file(argv[1], input) || input.size() % kRecord != 0) return fail("cannot read the raw input"), 1;
  const size_t records = input.size() / kRecord;
  std::vector<uint8_t> run;
  uint64_t skipped = 0;
  std::vector<uint8_t> chunk(VOEP_MAX_RECORDS * kPoint);
  for (size_t at = 0; at < records; at += VOEP_MAX_RECORDS) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(VOEP_MAX_RECORDS, records - at));
    E57PackStats stats;
    if (voep_pack(reinterpret_cast<const uint8_t*>(input.data()) + at * kRecord, n, chunk.data(),
                  static_cast<int32_t>(chunk.size()), VOEP_ACCEPT_ALL, n, &stats) != VOEP_STATUS_OK ||
        static_cast<uint32_t>(stats.consumed) != n)
      return fail("voep_pack refuses the input"), 1;
    run.insert(run.end(), chunk.begin(), chunk.begin() + stats.packed * kPoint);
    skipped += static_cast<uint64_t>(stats.skipped);
  }
  const uint32_t count = static_cast<uint32_t>(run.size() / kPoint);
  double box[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
  for (uint32_t i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) {
      double v;
      std::memcpy(&v, run.data() + i * kPoint + 8 * k, 8);
      box[k] = std::fmin(box[k], v);
      box[3 + k] = std::fmax(box[3 + k], v);
    }

  // The split afresh, on the manifest's terms.
  std::string manifest;
  if (!read_file(dir + "/manifest.txt", manifest)) return fail("no manifest.txt"), 1;
  char axis_name = 0;
  double value = 0;
  unsigned long long samples = 0;
  const size_t split_at = manifest.find("\nsplit "), samples_at = manifest.find("\nsamples ");
  if (split_at == std::string::npos || samples_at == std::string::npos ||
      std::sscanf(manifest.c_str() + split_at, "\nsplit %c %lf", &axis_name, &value) != 2 ||
      std::sscanf(manifest.c_str() + samples_at, "\nsamples %llu", &samples) != 1)
    return fail("the manifest lacks the split or samples line"), 1;
  std::vector<uint8_t> sample_records(samples * kPoint), halves((count - samples) * kPoint), state(VOP_STATE_SIZE);
  if (vop_memory(run.data(), static_cast<int32_t>(run.size()), count, static_cast<uint32_t>(samples),
                 static_cast<uint32_t>(axis_name - 'x'), value, sample_records.data(),
                 static_cast<int32_t>(sample_records.size()), halves.data(), static_cast<int32_t>(halves.size()),
                 state.data()) != VOP_STATUS_OK)
    return fail("vop_memory refuses the manifest's split"), 1;
  int64_t lower_count;
  std::memcpy(&lower_count, state.data() + 24, 8);
  const std::string want[3] = {as_vertices(sample_records.data(), samples),
                               as_vertices(halves.data(), static_cast<size_t>(lower_count)),
                               as_vertices(halves.data() + lower_count * kPoint, count - samples - lower_count)};
  const char* const names[3] = {"sample", "lower", "upper"};
  std::string got[3];
  for (int p = 0; p < 3; ++p)
    if (read_ply(dir + "/" + names[p] + ".ply", got[p]) && got[p] != want[p])
      fail(std::string(names[p]) + ".ply holds " + std::to_string(got[p].size() / kVertex) +
           " vertices that are not the split's " + std::to_string(want[p].size() / kVertex));

  // Index k of a half's .idd names the run's point behind record k of its PLY.
  for (int p = 1; p < 3; ++p) {
    std::string streams;
    if (!read_file(dir + "/" + names[p] + ".idd", streams)) {
      fail(std::string(names[p]) + ".idd: cannot read");
      continue;
    }
    std::vector<uint64_t> decoded(16384);
    size_t at = 0, k = 0;
    bool ok = true;
    while (ok && at < streams.size()) {
      // The stream's length from its header: count, then the payload's form.
      uint16_t n;
      std::memcpy(&n, streams.data() + at, 2);
      const uint8_t width = at + 3 < streams.size() ? static_cast<uint8_t>(streams[at + 3]) : 0xff;
      const size_t payload = width == 0 ? 0 : width == 8 ? (n + 6) / 8 : width * size_t(n - 1);
      uint32_t got_count = 0;
      ok = at + 8 + payload <= streams.size() &&
           idd_decode(reinterpret_cast<const uint8_t*>(streams.data()) + at, static_cast<int64_t>(8 + payload),
                      decoded.data(), static_cast<int64_t>(decoded.size() * 8), &got_count) == IDD_STATUS_OK;
      for (uint32_t i = 0; ok && i < got_count; ++i, ++k)
        ok = decoded[i] < count && k * kVertex < got[p].size() &&
             std::memcmp(run.data() + decoded[i] * kPoint, got[p].data() + k * kVertex, kVertex) == 0;
      at += 8 + payload;
    }
    if (!ok || k * kVertex != got[p].size())
      fail(std::string(names[p]) + ".idd does not list the records of " + names[p] + ".ply in order");
  }

  // The summary: only JSON on stdout, the fields a program reads, and the
  // box's doubles in their shortest form, reading back to the same bits.
  std::string text;
  read_file(argv[3], text);
  nlohmann::json summary;
  try {
    summary = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    return fail(std::string("stdout is not one JSON object: ") + e.what()), 1;
  }
  try {
    if (!summary.at("version").is_string()) fail("version is not a text");
    const auto& in = summary.at("input");
    if (in.at("path") != argv[1] || in.at("format") != "raw" || in.at("records") != records || in.at("scans") != 1)
      fail("input is " + in.dump());
    for (const auto& stage : summary.at("stages"))
      for (const char* key : {"name", "points_in", "points_out", "bytes_in", "bytes_out", "ms", "result", "notes"})
        if (!stage.contains(key)) fail(std::string("a stage lacks ") + key + ": " + stage.dump());
    if (summary.at("stages").size() != 11) fail("not 11 stages");
    const auto& e57 = summary.at("e57");
    if (e57.at("packed") != count || e57.at("skipped") != skipped) fail("e57 counts are " + e57.dump());
    for (int k = 0; k < 6; ++k) {
      const double v = e57.at("box").at(k).get<double>();
      if (std::memcmp(&v, &box[k], 8) != 0) fail("box[" + std::to_string(k) + "] reads back as " + shortest(v));
    }
    // The quantizer's box: the packed box with maxima at or above the
    // packed ones, as the manifest gives it.
    const auto& qbox = summary.at("quantize_box");
    double q[6], m[6];
    for (int k = 0; k < 6; ++k) q[k] = qbox.at(k).get<double>();
    const size_t min_at = manifest.find("\nbox_min "), max_at = manifest.find("\nbox_max ");
    if (min_at == std::string::npos || max_at == std::string::npos ||
        std::sscanf(manifest.c_str() + min_at, "\nbox_min %lf %lf %lf", &m[0], &m[1], &m[2]) != 3 ||
        std::sscanf(manifest.c_str() + max_at, "\nbox_max %lf %lf %lf", &m[3], &m[4], &m[5]) != 3)
      fail("the manifest lacks the box_min or box_max line");
    else if (std::memcmp(q, m, sizeof q) != 0)
      fail("quantize_box " + qbox.dump() + " is not the manifest's box");
    for (int k = 0; k < 3; ++k)
      if (q[k] != box[k] || q[3 + k] < box[3 + k] || q[3 + k] > box[3 + k] + 0.0001)
        fail("quantize_box " + qbox.dump() + " is not the packed box with its maxima raised a little");
  } catch (const std::exception& e) {
    fail(std::string("the summary lacks a field: ") + e.what());
  }
  const size_t box_at = text.find("\"box\"");
  std::string box_text = box_at == std::string::npos ? "" : text.substr(box_at, text.find(']', box_at) - box_at);
  for (int k = 0; k < 6; ++k)
    if (box_text.find(shortest(box[k])) == std::string::npos)
      fail("box[" + std::to_string(k) + "] is not printed as " + shortest(box[k]) + ": " + box_text);

  // The preview shows all three parts: the sample's colour exactly, the
  // halves' blue and orange shades.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> pixels;
  if (!png_image_begin_read_from_file(&image, (dir + "/preview.png").c_str())) {
    fail("preview.png is not a PNG picture");
  } else {
    image.format = PNG_FORMAT_RGB;
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) fail("preview.png cannot be decoded");
    size_t sample = 0, blue = 0, orange = 0;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
      const int r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
      sample += r == 200 && g == 0 && b == 90;
      blue += b > r + 40 && b > g;
      orange += r == 255 && g < 250 && b + 40 < g;
    }
    if (image.width < 400 || image.height < 300 || !sample || !blue || !orange)
      fail("preview.png (" + std::to_string(image.width) + " x " + std::to_string(image.height) +
           ") lacks a part: sample " + std::to_string(sample) + ", blue " + std::to_string(blue) + ", orange " +
           std::to_string(orange) + " pixels");
  }
  return failures ? 1 : 0;
}
