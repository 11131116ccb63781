// Writes records of known points through the library's encoder, for the
// viewer's decoder test: record_fixture OUT.json. For each case (a box and a
// stride, 11 and 14) it encodes points spread over the box, its corners and
// the counts near the top of the record's range, with both encoders (which
// must agree), and writes the box, the raw points and the records as hex.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vorda/point_quantize.h"

namespace {

constexpr int kRawBytes = 29;
constexpr double kStep = 0.0001;
// Points stay this far below the box's maximum, as the tile-set tool keeps
// them: a reconstruction may round up past a point by more than the encoder
// allows above its box.
constexpr double kMargin = 0.0002;

struct Case {
  int stride;
  double lo[3], span[3];
};

// Spans as wide as each stride reaches, away from and near the origin (a
// box far out is where single precision would lose the step).
constexpr Case kCases[] = {
    {11, {0.0, 0.0, 0.0}, {6.5535, 6.5535, 6.5535}},
    {11, {512345.6789, 5234567.8912, 123.4567}, {3.0, 6.5535, 0.5}},
    {14, {-20.0, -20.0, -2.0}, {1677.7215, 1677.7215, 40.0}},
    {14, {512345.6789, 5234567.8912, -5.0}, {900.0, 7.0, 1677.0}},
};
constexpr int kRandomPoints = 200;

void store_le64(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: record_fixture OUT.json\n");
    return 2;
  }
  std::mt19937_64 random(28);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string json = "[\n";
  for (const Case& c : kCases) {
    double hi[3];
    for (int k = 0; k < 3; ++k) hi[k] = c.lo[k] + c.span[k];
    // Corners, the box's middle, then random points.
    std::vector<double> xyz;
    for (int corner = 0; corner < 8; ++corner)
      for (int k = 0; k < 3; ++k) xyz.push_back((corner >> k) & 1 ? hi[k] - kMargin : c.lo[k]);
    for (int k = 0; k < 3; ++k) xyz.push_back(c.lo[k] + c.span[k] / 2);
    for (int i = 0; i < kRandomPoints; ++i)
      for (int k = 0; k < 3; ++k) xyz.push_back(c.lo[k] + unit(random) * (c.span[k] - kMargin));
    const int count = static_cast<int>(xyz.size() / 3);
    std::vector<uint8_t> raw(static_cast<size_t>(count) * kRawBytes);
    for (int i = 0; i < count; ++i) {
      uint8_t* p = raw.data() + i * kRawBytes;
      for (int k = 0; k < 3; ++k) store_le64(p + 8 * k, xyz[i * 3 + k]);
      for (int b = 24; b < 29; ++b) p[b] = static_cast<uint8_t>(random());
    }
    std::vector<uint8_t> scalar(static_cast<size_t>(count) * c.stride), sse2(scalar.size());
    double error_scalar = 0, error_sse2 = 0;
    int32_t index = -1, axis = -1;
    int32_t status =
        voq_encode_scalar(raw.data(), static_cast<int32_t>(raw.size()), count, c.stride, c.lo, hi, scalar.data(),
                          static_cast<int32_t>(scalar.size()), &error_scalar, &index, &axis);
    if (status != VOQ_STATUS_OK) {
      std::fprintf(stderr, "voq_encode_scalar: status %d at point %d axis %d\n", status, index, axis);
      return 1;
    }
    status = voq_encode_sse2(raw.data(), static_cast<int32_t>(raw.size()), count, c.stride, c.lo, hi, sse2.data(),
                             static_cast<int32_t>(sse2.size()), &error_sse2, &index, &axis);
    if (status != VOQ_STATUS_OK || scalar != sse2 || error_scalar != error_sse2) {
      std::fprintf(stderr, "voq_encode_sse2 differs from voq_encode_scalar (status %d)\n", status);
      return 1;
    }
    json += " {\"stride\": " + std::to_string(c.stride) + ", \"step\": " + number(kStep) +
            ", \"max_error\": " + number(error_scalar) + ",\n  \"box_min\": [" + number(c.lo[0]) + ", " +
            number(c.lo[1]) + ", " + number(c.lo[2]) + "],\n  \"points\": [";
    for (int i = 0; i < count; ++i) {
      const uint8_t* p = raw.data() + i * kRawBytes;
      json += i ? ",\n   [" : "\n   [";
      for (int k = 0; k < 3; ++k) json += number(xyz[i * 3 + k]) + ", ";
      json += std::to_string(p[24]) + ", " + std::to_string(p[25]) + ", " + std::to_string(p[26]) + ", " +
              std::to_string(p[27]) + "]";
    }
    json += "],\n  \"records\": \"";
    static const char kHex[] = "0123456789abcdef";
    for (uint8_t b : scalar) {
      json += kHex[b >> 4];
      json += kHex[b & 15];
    }
    json += &c == &kCases[sizeof kCases / sizeof kCases[0] - 1] ? "\"}\n" : "\"},\n";
  }
  json += "]\n";
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out || std::fwrite(json.data(), 1, json.size(), out) != json.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "record_fixture: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
