// Stage: the sample and both halves quantized with the SSE2 encoder into
// 14-byte records against the run's box, at most 32767 points a call, the
// largest reconstruction error carried across the calls. The sample is also
// encoded with the scalar path, which must give the same bytes.
#include <chrono>
#include <cmath>

#include "stages.hpp"
#include "vorda/point_quantize.h"

namespace demo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kStride = 14;             // 24-bit coordinates
constexpr double kStep = 0.0001;            // metres per count
constexpr double kLargestCount = 16777215;  // 2^24 - 1
// Also keeps the byte counts well inside int32_t: 32767 points of 29 bytes are 950243 bytes.
constexpr int32_t kMaxCall = 32767;

using Encoder = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, const double*, const double*, uint8_t*,
                            int32_t, double*, int32_t*, int32_t*);

const char* status_text(int32_t rc) {
  switch (rc) {
    case VOQ_OUT_OF_RANGE: return "outside the range of the box";
    case VOQ_INEXACT: return "reconstruction off by more than 0.000112";
    case VOQ_ABOVE_BOX: return "reconstruction above the box";
    case VOQ_BAD_ARGUMENT: return "bad argument";
    case VOQ_POINTS_TOO_SMALL: return "points buffer too small";
    case VOQ_OUT_TOO_SMALL: return "output buffer too small";
    default: return "unknown status";
  }
}

// Encodes `count` points in calls of at most 32767; false after reporting the
// first failure.
bool encode(Encoder encoder, const char* path, const std::vector<uint8_t>& points, uint64_t count, Quantized& set,
            Report& report, Clock::duration& spent) {
  // Sized once for all calls, so each call writes at its own offset and the records end up back to
  // back in input order.
  set.records.assign(count * kStride, 0);
  set.count = count;
  // Cleared here and not in the loop, because every call gets the same max_error to carry on from.
  set.max_error = 0;
  for (uint64_t at = 0; at < count; at += kMaxCall) {
    // The last call takes the remainder: 70000 points go as 32767, 32767 and 4466.
    const int32_t n = count - at < kMaxCall ? static_cast<int32_t>(count - at) : kMaxCall;
    int32_t failed_index, failed_axis;
    // The clock runs around the encoder call alone, so allocating the output does not count
    // towards its speed.
    const auto start = Clock::now();
    const int32_t rc = encoder(points.data() + at * kPointBytes, n * static_cast<int32_t>(kPointBytes), n, kStride,
                               set.box_min, set.box_max, set.records.data() + at * kStride, n * kStride,
                               &set.max_error, &failed_index, &failed_axis);
    spent += Clock::now() - start;
    if (rc != VOQ_OK) {
      // The encoder's index is relative to its own call, so `at` is added: index 5 in the second
      // call is point 32772. A negative index names no point, and then only the start of the call
      // is reported.
      if (failed_index >= 0)
        report.error(format("quantize %s (%s): point %llu, axis %c: status %d, %s", set.name.c_str(), path,
                            static_cast<unsigned long long>(at + static_cast<uint64_t>(failed_index)),
                            "xyz"[failed_axis], rc, status_text(rc)));
      else
        report.error(format("quantize %s (%s): status %d, %s, on points %llu ..", set.name.c_str(), path, rc,
                            status_text(rc), static_cast<unsigned long long>(at)));
      return false;
    }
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
    // The limit is tested in counts, with half a count of slack above the largest one: an extent
    // of 1677.7215 m is 16777215 counts and passes. All axes are checked before any set is made,
    // so a skipped stage leaves `sets` as it was.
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

  // The points are held by reference, so the large buffers of the split are not copied.
  const struct {
    const char* name;
    const std::vector<uint8_t>& points;
    uint64_t count;
  } inputs[] = {{"sample", split.samples, split.sample_count},
                {"lower", split.lower, split.lower_count},
                {"upper", split.upper, split.upper_count}};
  double done = 0;
  for (const auto& input : inputs) {
    Quantized set;
    set.name = input.name;
    set.stride = kStride;
    // The three sets get the box of the whole run, not of their own points, so equal counts mean
    // equal coordinates across the files.
    for (int k = 0; k < 3; ++k) {
      set.box_min[k] = run.box_min[k];
      set.box_max[k] = run.box_max[k];
    }
    // The braces matter: without them the duration would start with an undefined value.
    Clock::duration spent{};
    // Sets finished before a failure stay in `sets`; the failing one is not added.
    if (!encode(voq_encode_sse2, "SSE2", input.points, input.count, set, report, spent)) return Outcome::failed;
    Row row;
    row.stage = format("quantize %s", input.name);
    row.points_in = row.points_out = static_cast<double>(input.count);
    row.bytes_in = static_cast<double>(input.count * kPointBytes);
    row.bytes_out = static_cast<double>(set.records.size());
    // An empty half has no output bytes to divide by, and -1 prints as "-". Otherwise the ratio is
    // 29 / 14, about 2.07.
    row.ratio = input.count ? row.bytes_in / row.bytes_out : -1;
    row.max_error = input.count ? set.max_error : -1;
    row.seconds = std::chrono::duration<double>(spent).count();

    if (set.name == "sample") {
      // The copy brings the name, stride and box. encode() resets its records and error, so the
      // scalar result owes nothing to the SSE2 one.
      Quantized scalar = set;
      // Keeps the time of the scalar check out of the row, which reports the SSE2 encoder.
      Clock::duration unused{};
      if (!encode(voq_encode_scalar, "scalar", input.points, input.count, scalar, report, unused))
        return Outcome::failed;
      // The errors are compared exactly, with no tolerance: both paths have to agree to the last
      // bit.
      if (scalar.records != set.records || scalar.max_error != set.max_error) {
        report.error("quantize sample: the scalar and SSE2 encoders disagree");
        row.result = "FAILED";
        report.rows.push_back(row);
        return Outcome::failed;
      }
    }
    report.rows.push_back(row);
    if (set.name == "sample") {
      report.note(format("quantize: %d-byte records, 24-bit counts of %.4f m above the run's box minimum", kStride,
                         kStep));
      report.note("quantize: scalar and SSE2 encoders give the same bytes and error on the sample");
    }
    sets.push_back(std::move(set));
    done += static_cast<double>(input.count);
    // An empty run divides by 1 instead of 0.
    progress.update("quantize", done / static_cast<double>(run.count ? run.count : 1));
  }
  return Outcome::ok;
}

}  // namespace demo
