// Stage: both halves quantized with the SSE2 encoder into 14-byte records
// against the run's box, batch by batch and at most 32767 points a call, the
// largest reconstruction error carried across the calls; at the end the
// sample, which the scalar path must encode to the same bytes.
#include <cmath>

#include "pipeline.hpp"

namespace demo {
namespace {

constexpr double kStep = 0.0001;            // metres per count
constexpr double kLargestCount = 16777215;  // 2^24 - 1
// How far the encoder lets a reconstruction lie above box_max.
constexpr double kBoxSlack = 0.000051;
// 2^-52: the spacing of doubles at 1, twice a rounding's relative error.
constexpr double kDoubleEpsilon = 0x1p-52;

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

Row set_row(const std::string& stage, uint64_t count, double max_error, double seconds) {
  Row row;
  row.stage = stage;
  row.points_in = row.points_out = static_cast<double>(count);
  row.bytes_in = static_cast<double>(count * kPointBytes);
  row.bytes_out = static_cast<double>(count * kStride);
  row.ratio = count ? row.bytes_in / row.bytes_out : -1;
  row.max_error = count ? max_error : -1;
  row.seconds = seconds;
  return row;
}

// Half a single-precision unit in the last place of a float near x >= 0
// (x below 2^E: at most 2^(E - 25)).
double float_half_unit(double x) {
  int exponent = 0;
  std::frexp(x, &exponent);  // x = m * 2^exponent, 0.5 <= m < 1
  return std::ldexp(1.0, exponent - 25);
}

}  // namespace

// The encoder reconstructs a coordinate c of lo .. hi as
//   r = lo + (double)(float)(n * 0.0001),  n the nearest count to (c - lo) / 0.0001,
// and refuses r > hi + kBoxSlack. How far r can lie above c:
//   n * 0.0001 - (c - lo)   at most half a step, 0.00005,
//   + the float rounding    at most half a float unit at n * 0.0001 <= w + 0.0001 (w = hi - lo),
//   + the double roundings  of c - lo, the quotient, n * 0.0001, lo + f and hi + kBoxSlack, each at
//                           most 2^-53 of a magnitude below M + w + 1 (M = max(|lo|, |hi|));
//                           2^-52 * (M + 3w + 1) bounds their sum.
// A point at hi may thus be reconstructed that far above hi; the slack covers
// it up to 32 m of width (for coordinates below some 10^8), beyond which the maximum is raised by the
// rest (some 14 micrometres for a 400 m box), rounded up once more. The
// counts depend on lo alone, so the records are the same bytes.
double quantize_box_max(double lo, double hi) {
  const double w = hi - lo, m = std::fmax(std::fabs(lo), std::fabs(hi));
  const double above = 0.5 * kStep + float_half_unit(w + kStep) + kDoubleEpsilon * (m + 3 * w + 1);
  if (above <= kBoxSlack) return hi;
  const double raised = std::nextafter(hi + (above - kBoxSlack), INFINITY);
  return std::isfinite(raised) ? raised : hi;
}

bool quantize_box(const Run& run, double box_min[3], double box_max[3], int* wide_axis) {
  // 24-bit counts of 0.1 mm reach 1677.72 m above the box minimum; a wider
  // run would need a box per piece, which a real host's tree gives it.
  for (int k = 0; k < 3; ++k)
    if ((run.box_max[k] - run.box_min[k]) / kStep >= kLargestCount + 0.5) {
      if (wide_axis) *wide_axis = k;
      return false;
    }
  for (int k = 0; k < 3; ++k) {
    box_min[k] = run.box_min[k];
    box_max[k] = quantize_box_max(run.box_min[k], run.box_max[k]);
  }
  return true;
}

void QuantizeStage::begin(const Run& run, size_t batch_capacity) {
  wide_axis_ = -1;
  if (!quantize_box(run, box_min_, box_max_, &wide_axis_)) return;
  raised_ = false;
  for (int k = 0; k < 3; ++k) raised_ = raised_ || box_max_[k] != run.box_max[k];
  records_.resize(batch_capacity * kStride);
}

Outcome QuantizeStage::batch(int half, const Batch& batch, Sink& sink, Report& report) {
  if (!quantized()) return Outcome::ok;
  const size_t count = batch.got[half];
  const EncodeFailure f = encode_chunks(voq_encode_sse2, batch.records[half].data(), count, kStride, box_min_, box_max_,
                                        records_.data(), max_error_[half], timing_[half]);
  if (f.rc != VOQ_STATUS_OK) {
    if (f.point >= 0)
      report.error(format("quantize %s (SSE2): point %llu, axis %c: status %d, %s", kHalfNames[half],
                          static_cast<unsigned long long>(done_[half] + f.point), "xyz"[f.axis], f.rc,
                          status_text(f.rc)));
    else
      report.error(format("quantize %s (SSE2): status %d, %s, on points %llu ..", kHalfNames[half], f.rc,
                          status_text(f.rc), static_cast<unsigned long long>(done_[half] + f.call_start)));
    return Outcome::failed;
  }
  if (sink.writer && !sink.writer->quantized(1 + half, records_.data(), count * kStride, sink.error))
    return Outcome::bad_input;
  done_[half] += count;
  return Outcome::ok;
}

Outcome QuantizeStage::finish(const Run& run, const Split& split, Sink& sink, std::vector<Quantized>& sets,
                              Report& report) {
  if (!quantized()) {
    const double extent = run.box_max[wide_axis_] - run.box_min[wide_axis_];
    Row row;
    row.stage = "quantize";
    row.result = "skipped";
    report.rows.push_back(row);
    report.note(format("quantize: skipped: the run spans %s m on %c, more than the %.4f m of %d-byte records",
                       number(extent).c_str(), "xyz"[wide_axis_], kLargestCount * kStep, kStride));
    return Outcome::skipped;
  }
  // The sample is whole only now; it is encoded by both paths, which must agree.
  Quantized sample, scalar;
  sample.name = "sample";
  sample.count = split.sample_count;
  for (int k = 0; k < 3; ++k) {
    sample.box_min[k] = box_min_[k];
    sample.box_max[k] = box_max_[k];
  }
  sample.records.assign(sample.count * kStride, 0);
  scalar = sample;
  Timing sample_timing, unused;
  const EncodeFailure f = encode_chunks(voq_encode_sse2, split.samples.data(), sample.count, kStride, sample.box_min,
                                        sample.box_max, sample.records.data(), sample.max_error, sample_timing);
  const EncodeFailure g = encode_chunks(voq_encode_scalar, split.samples.data(), scalar.count, kStride, scalar.box_min,
                                        scalar.box_max, scalar.records.data(), scalar.max_error, unused);
  if (f.rc != VOQ_STATUS_OK || g.rc != VOQ_STATUS_OK) {
    report.error(format("quantize sample: status %d (SSE2), %d (scalar), at sample point %lld", f.rc, g.rc,
                        static_cast<long long>(f.rc ? f.point : g.point)));
    return Outcome::failed;
  }
  if (scalar.records != sample.records || scalar.max_error != sample.max_error) {
    report.error("quantize sample: the scalar and SSE2 encoders disagree");
    return Outcome::failed;
  }
  if (sink.writer && !sink.writer->quantized(0, sample.records.data(), sample.records.size(), sink.error))
    return Outcome::bad_input;
  sample.records.clear();
  sample.records.shrink_to_fit();
  report.rows.push_back(set_row("quantize sample", sample.count, sample.max_error, sample_timing.wall_s()));
  report.note(format("quantize: %d-byte records, 24-bit counts of %.4f m above the run's box minimum", kStride, kStep));
  if (raised_)
    report.note(
        format("quantize: box maximum raised to x %s, y %s, z %s, to cover the rounding of a point at the "
               "run's maximum",
               number(box_max_[0], 6).c_str(), number(box_max_[1], 6).c_str(), number(box_max_[2], 6).c_str()));
  report.note("quantize: scalar and SSE2 encoders give the same bytes and error on the sample");
  sets.push_back(sample);
  Timing halves_timing;
  for (int h = 0; h < 2; ++h) {
    report.rows.push_back(set_row(format("quantize %s", kHalfNames[h]), done_[h], max_error_[h], timing_[h].wall_s()));
    Quantized set = sample;
    set.name = kHalfNames[h];
    set.count = done_[h];
    set.max_error = max_error_[h];
    sets.push_back(set);
    halves_timing.add(timing_[h]);
  }
  report.note(speedup_note("quantize halves", halves_timing));
  return Outcome::ok;
}

}  // namespace demo
