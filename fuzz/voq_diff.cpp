// voq_encode_scalar against voq_encode_sse2 and against every kernel the
// processor runs, each forced. The input picks the count,
// stride, box, starting max_error, lengths and now and then a null pointer
// or out equal to points; coordinates are mostly placed near quantization
// steps inside (and just outside) the box, some a few ulps from a half step
// or within a few widths of the vector path's guard band around it, with
// NaN, infinities and raw bit patterns mixed in. All run on identical, separate outputs and
// must return the same status and leave the same output bytes, max_error
// bits, failed_index and failed_axis. Beyond that: a validation failure
// writes nothing but the two -1 values, success leaves them at -1, and no
// byte past stride * count is written. Buffers are sized exactly.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz_support.hpp"
#include "kernel.hpp"
#include "quantize.hpp"
#include "vorda/point_quantize.h"

namespace {

constexpr std::int32_t kPoint = 29;
constexpr std::uint8_t kFill = 0x6B;
constexpr double kStep = 0.0001;
// Half-width of the band around a half-integer quotient where the vector
// path defers to the per-point routine.
constexpr double kGuard = 0x1p-20;

double odd_value(std::uint8_t pick, fuzz::Rng& rng) {
  switch (pick % 4) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return std::numeric_limits<double>::infinity();
    case 2:
      return -std::numeric_limits<double>::infinity();
    default: {
      double v;
      const std::uint64_t bits = rng.next();
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
  }
}

struct Outputs {
  fuzz::Buffer out;
  double max_error;
  std::int32_t failed_index = 0x5555, failed_axis = 0x5555;
  std::int32_t status = -100;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint16_t knobs = in.ConsumeIntegral<std::uint16_t>();
  std::int32_t count = in.ConsumeIntegral<std::uint16_t>() % 300;
  if ((knobs & 0x3F) == 1) count = in.PickValueInArray<std::int32_t>({32767, 32768, -1, 1000, 4097});
  std::int32_t stride = (knobs & 0x40) ? 14 : 11;
  if ((knobs & 0x3F) == 2) stride = in.PickValueInArray<std::int32_t>({0, 12, 13, -11, 15});
  const std::uint32_t largest = stride == 14 ? 16777215u : 65535u;
  fuzz::Rng rng{in.ConsumeIntegral<std::uint64_t>()};

  double box_min[3], box_max[3];
  for (int k = 0; k < 3; ++k) {
    box_min[k] =
        static_cast<double>(in.ConsumeIntegral<std::int16_t>()) * in.PickValueInArray({1.0, 0.37, 1000.0, 1e-3});
    const double spans[] = {0.0, 1.0, 6.5535, 1677.7215, 1000.00006, 40.0, 7.0};
    box_max[k] = box_min[k] + spans[in.ConsumeIntegral<std::uint8_t>() % 7];
  }
  if ((knobs & 0x3F) == 3) {
    double* bound = (knobs & 0x80) ? box_max : box_min;
    bound[rng.below(3)] = odd_value(static_cast<std::uint8_t>(rng.next()), rng);
  }
  if ((knobs & 0x3F) == 4) std::swap(box_min[0], box_max[0]);
  double start_error = in.PickValueInArray({0.0, -0.0, 0.00003, 1.0, 0.00011});
  if ((knobs & 0x3F) == 5) start_error = in.PickValueInArray({-1e-300, -1.0});
  if ((knobs & 0x3F) == 6) start_error = odd_value(static_cast<std::uint8_t>(rng.next()), rng);

  // Points: each coordinate near box_min + n * step, n around the box or the
  // stride's range, with a jitter of up to about a step; one in 64 is odd.
  const std::int32_t n_points = std::max<std::int32_t>(0, std::min<std::int32_t>(count, 4097));
  std::vector<std::uint8_t> points(static_cast<std::size_t>(kPoint) * n_points);
  for (std::int32_t i = 0; i < n_points; ++i) {
    std::uint8_t* p = points.data() + kPoint * i;
    const std::uint32_t shape =
        in.remaining_bytes() >= 4 ? in.ConsumeIntegral<std::uint32_t>() : static_cast<std::uint32_t>(rng.next());
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t s = (shape >> (8 * k)) & 0xFF;
      double c;
      if (s < 4) {
        c = odd_value(static_cast<std::uint8_t>(s), rng);
      } else {
        const double span = (box_max[k] - box_min[k]) / kStep;
        const double cap = std::isfinite(span) && span < largest && (s & 1) ? span : largest;
        const double n = std::floor(static_cast<double>(rng.next() >> 11) / 9007199254740992.0 * (cap + 2.0));
        const double jitter = (static_cast<double>(rng.below(2001)) - 1000.0) / 1000.0 * (s & 2 ? 0.5 : 0.6) * kStep;
        c = box_min[k] + n * kStep + jitter;
        if ((s & 0xF0) == 0x40) c = box_max[k] + (s & 8 ? 0.00005 : 0.0);
        if ((s & 0xF0) == 0x50) c = box_min[k] - (s & 8 ? 0.00005 : 0.00004);
        // A half step, then up to 7 ulps either way or up to three guard
        // widths either way (inside and outside the band).
        if ((s & 0xF0) == 0x60 || (s & 0xF0) == 0x70) {
          const double offset =
              (s & 0xF0) == 0x60 ? 0.0 : (static_cast<double>(rng.below(2001)) - 1000.0) / 1000.0 * 3.0 * kGuard;
          c = box_min[k] + (n + 0.5 + offset) * kStep;
          if ((s & 0xF0) == 0x60)
            for (std::uint32_t u = 0; u < (s & 7); ++u) c = std::nextafter(c, s & 8 ? INFINITY : -INFINITY);
        }
      }
      fuzz::store_double(p + 8 * k, c);
    }
    const std::uint64_t tail = rng.next();
    std::memcpy(p + 24, &tail, 5);
  }

  const std::int32_t points_bytes =
      (knobs & 0x3F) == 7 ? kPoint * n_points - 1 : kPoint * n_points + ((knobs >> 8) & 3);
  const std::int32_t out_needed = stride > 0 ? stride * n_points : 0;
  const std::int32_t out_bytes = (knobs & 0x3F) == 8 ? out_needed - 1 : out_needed + ((knobs >> 10) & 7);
  const bool same_buffer = (knobs & 0x3F) == 9;
  const std::uint32_t null_pick = (knobs & 0x3F) >= 10 && (knobs & 0x3F) <= 16 ? (knobs & 0x3F) - 9 : 0;

  fuzz::Buffer input(static_cast<std::size_t>(std::max(points_bytes, 0)), 0);
  if (!points.empty()) std::memcpy(input.data(), points.data(), std::min(points.size(), input.size()));
  // The scalar export, the _sse2 export, then every kernel the processor
  // runs, each forced.
  const int kernels = static_cast<int>(vorda::point_quantize::supported_kernel()) + 1;
  std::vector<Outputs> runs;
  for (int which = 0; which < 2 + kernels; ++which)
    runs.push_back({fuzz::Buffer(static_cast<std::size_t>(std::max(out_bytes, 0)), kFill), start_error});
  for (int which = 0; which < 2 + kernels; ++which) {
    Outputs& r = runs[which];
    const std::uint8_t* pts = null_pick == 1 ? nullptr : input.data();
    std::uint8_t* out = null_pick == 2 ? nullptr : same_buffer ? const_cast<std::uint8_t*>(input.data()) : r.out.data();
    const double* lo = null_pick == 3 ? nullptr : box_min;
    const double* hi = null_pick == 4 ? nullptr : box_max;
    double* err = null_pick == 5 ? nullptr : &r.max_error;
    std::int32_t* fi = null_pick == 6 ? nullptr : &r.failed_index;
    std::int32_t* fa = null_pick == 7 ? nullptr : &r.failed_axis;
    if (which < 2) {
      auto encode = which == 0 ? voq_encode_scalar : voq_encode_sse2;
      r.status = encode(pts, points_bytes, count, stride, lo, hi, out, out_bytes, err, fi, fa);
    } else {
      const auto kernel = static_cast<vorda::point_quantize::Kernel>(which - 2);
      r.status =
          vorda::quantize::encode_with(kernel, pts, points_bytes, count, stride, lo, hi, out, out_bytes, err, fi, fa);
    }
  }
  const Outputs& s = runs[0];
  for (std::size_t which = 1; which < runs.size(); ++which) {
    const Outputs& v = runs[which];
    FUZZ_CHECK(s.status == v.status);
    FUZZ_CHECK(s.out.same_as(v.out));
    FUZZ_CHECK(fuzz::bits_of(s.max_error) == fuzz::bits_of(v.max_error));
    FUZZ_CHECK(s.failed_index == v.failed_index && s.failed_axis == v.failed_axis);
  }

  FUZZ_CHECK(s.status >= 0 && s.status <= 6);
  // Both failure outputs read -1 unless a point failed (or their pointer was null).
  if (null_pick != 6) FUZZ_CHECK((s.status >= 1 && s.status <= 3) ? s.failed_index >= 0 : s.failed_index == -1);
  if (null_pick != 7)
    FUZZ_CHECK((s.status >= 1 && s.status <= 3) ? s.failed_axis >= 0 && s.failed_axis <= 2 : s.failed_axis == -1);
  if (s.status >= 4) {
    FUZZ_CHECK(s.out.untouched_from(0, kFill));
    FUZZ_CHECK(fuzz::bits_of(s.max_error) == fuzz::bits_of(start_error));
  } else {
    FUZZ_CHECK(s.out.untouched_from(static_cast<std::size_t>(stride) * count, kFill));
    FUZZ_CHECK(s.max_error >= start_error && std::isfinite(s.max_error));
    if (s.status == 0) FUZZ_CHECK(s.max_error <= std::max(start_error, 0.000112));
    if (s.status != 0) FUZZ_CHECK(s.failed_index < count);
  }
  return 0;
}
