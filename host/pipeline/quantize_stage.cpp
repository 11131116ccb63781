// Stage: the sample and both halves quantized with the SSE2 encoder into
// 14-byte records against the run's box, at most 32767 points a call, the
// largest reconstruction error carried across the calls. The sample is also
// encoded with the scalar path, which must give the same bytes.
#include <chrono>
#include <cmath>

#include "parallel.hpp"
#include "stages.hpp"
#include "vorda/point_quantize.h"

namespace demo {
namespace {

constexpr int32_t kStride = 14;             // 24-bit coordinates
constexpr double kStep = 0.0001;            // metres per count
constexpr double kLargestCount = 16777215;  // 2^24 - 1

const char* status_text(int32_t rc) {
  switch (rc) {
    case VOQ_STATUS_OUT_OF_RANGE:
      return "outside the range of the box";
    case VOQ_STATUS_INEXACT:
      return "reconstruction off by more than 0.000112";
    case VOQ_STATUS_ABOVE_BOX:
      return "reconstruction above the box";
    case VOQ_STATUS_BAD_ARGUMENT:
      return "bad argument";
    case VOQ_STATUS_POINTS_TOO_SMALL:
      return "points buffer too small";
    case VOQ_STATUS_OUT_TOO_SMALL:
      return "output buffer too small";
    default:
      return "unknown status";
  }
}

// Encodes `count` points in calls of at most 32767, spread over the worker
// threads; false after reporting the first failure in point order.
bool encode(Encoder encoder, const char* path, const std::vector<uint8_t>& points, uint64_t count, Quantized& set,
            Report& report, Timing& timing) {
  set.records.assign(count * kStride, 0);
  set.count = count;
  set.max_error = 0;
  const EncodeFailure f = encode_chunks(encoder, points.data(), count, kStride, set.box_min, set.box_max,
                                        set.records.data(), set.max_error, timing);
  if (f.rc != VOQ_STATUS_OK) {
    if (f.point >= 0)
      report.error(format("quantize %s (%s): point %llu, axis %c: status %d, %s", set.name.c_str(), path,
                          static_cast<unsigned long long>(f.point), "xyz"[f.axis], f.rc, status_text(f.rc)));
    else
      report.error(format("quantize %s (%s): status %d, %s, on points %llu ..", set.name.c_str(), path, f.rc,
                          status_text(f.rc), static_cast<unsigned long long>(f.call_start)));
    return false;
  }
  return true;
}

}  // namespace

Outcome quantize_stage(const Run& run, const Split& split, std::vector<Quantized>& sets, Report& report,
                       Progress& progress) {
  // 24-bit counts of 0.1 mm reach 1677.72 m above the box minimum; a wider
  // run would need a box per piece, which a real host's tree gives it.
  for (int k = 0; k < 3; ++k) {
    const double extent = run.box_max[k] - run.box_min[k];
    if (extent / kStep >= kLargestCount + 0.5) {
      Row row;
      row.stage = "quantize";
      row.result = "skipped";
      report.rows.push_back(row);
      report.note(format("quantize: skipped: the run spans %s m on %c, more than the %.4f m of %d-byte records",
                         number(extent).c_str(), "xyz"[k], kLargestCount * kStep, kStride));
      return Outcome::skipped;
    }
  }

  const struct {
    const char* name;
    const std::vector<uint8_t>& points;
    uint64_t count;
  } inputs[] = {{"sample", split.samples, split.sample_count},
                {"lower", split.lower, split.lower_count},
                {"upper", split.upper, split.upper_count}};
  double done = 0;
  Timing halves_timing;
  for (const auto& input : inputs) {
    Quantized set;
    set.name = input.name;
    set.stride = kStride;
    for (int k = 0; k < 3; ++k) {
      set.box_min[k] = run.box_min[k];
      set.box_max[k] = run.box_max[k];
    }
    Timing spent;
    if (!encode(voq_encode_sse2, "SSE2", input.points, input.count, set, report, spent)) return Outcome::failed;
    if (set.name != "sample") halves_timing.add(spent);
    Row row;
    row.stage = format("quantize %s", input.name);
    row.points_in = row.points_out = static_cast<double>(input.count);
    row.bytes_in = static_cast<double>(input.count * kPointBytes);
    row.bytes_out = static_cast<double>(set.records.size());
    row.ratio = input.count ? row.bytes_in / row.bytes_out : -1;
    row.max_error = input.count ? set.max_error : -1;
    row.seconds = spent.wall_s();

    if (set.name == "sample") {
      Quantized scalar = set;
      Timing unused;
      if (!encode(voq_encode_scalar, "scalar", input.points, input.count, scalar, report, unused))
        return Outcome::failed;
      if (scalar.records != set.records || scalar.max_error != set.max_error) {
        report.error("quantize sample: the scalar and SSE2 encoders disagree");
        row.result = "FAILED";
        report.rows.push_back(row);
        return Outcome::failed;
      }
    }
    report.rows.push_back(row);
    if (set.name == "sample") {
      report.note(
          format("quantize: %d-byte records, 24-bit counts of %.4f m above the run's box minimum", kStride, kStep));
      report.note("quantize: scalar and SSE2 encoders give the same bytes and error on the sample");
    }
    sets.push_back(std::move(set));
    done += static_cast<double>(input.count);
    progress.update("quantize", done / static_cast<double>(run.count ? run.count : 1));
  }
  report.note(speedup_note("quantize halves", halves_timing));
  return Outcome::ok;
}

}  // namespace demo
