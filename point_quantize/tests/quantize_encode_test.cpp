// The encoder's contract, run against both exports: record bytes, the
// per-coordinate tests, what a failure leaves behind, and the argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quantize_support.hpp"

namespace {

using namespace voq_test;

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan_payload = std::bit_cast<double>(uint64_t{0x7FF800000000BEEF});

class Encode : public ::testing::TestWithParam<Export> {
 protected:
  const Export& e() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Exports, Encode, ::testing::Values(scalar_export, sse2_export),
                         [](const auto& info) { return std::string(info.param.name); });

const double example_min[3] = {100.0, 200.0, 10.0};
const double example_max[3] = {106.0, 206.0, 16.0};
const Point example_point{{100.12345, 200.00004, 15.99996}, {255, 128, 0, 77, 1}};
// |100.12345 - (100 + float(1235 * 0.0001))|, the largest of the three errors.
const double example_x_error = std::fabs(100.12345 - (100.0 + double(float(1235 * 0.0001))));

const std::vector<uint8_t> example_11 = {0x04, 0xD3, 0x00, 0x00, 0xEA, 0x60, 0xFF, 0x80, 0x00, 0x4D, 0x01};
const std::vector<uint8_t> example_14 = {0x00, 0x04, 0xD3, 0x00, 0x00, 0x00, 0x00,
                                         0xEA, 0x60, 0xFF, 0x80, 0x00, 0x4D, 0x01};

// Catches wrong field order, byte order, widths or trailer placement, and a
// pair or tail path that writes records differently from a lone point.
TEST_P(Encode, WorkedExampleByteForByte) {
  for (int32_t stride : {11, 14}) {
    const auto& record = stride == 11 ? example_11 : example_14;
    for (int32_t count : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "stride " << stride << " count " << count);
      const auto pts = raw_points(std::vector<Point>(count, example_point));
      const Outcome o = run(e(), pts, count, stride, example_min, example_max, 0.0, stride * count);
      ASSERT_EQ(o.status, VOQ_STATUS_OK);
      for (int32_t i = 0; i < count; ++i)
        EXPECT_EQ(hex(o.out.data() + stride * i, stride), hex(record.data(), record.size()));
      for (size_t b = stride * count; b < o.out.size(); ++b) ASSERT_EQ(o.out[b], guard_byte);
      EXPECT_EQ(o.max_error(), example_x_error);
      EXPECT_NEAR(o.max_error(), 0.0000499970, 1e-10);
      EXPECT_EQ(o.failed_index, -1);
      EXPECT_EQ(o.failed_axis, -1);
    }
  }
}

// Catches a failing point that writes past its failing axis, a lost x/y
// error, or a wrong index when the failure sits in lane 0, lane 1 or the tail.
TEST_P(Encode, FailureOnZLeavesEarlierAxesWritten) {
  Point bad = example_point;
  bad.xyz[2] = 16.00006;  // q = 60000.6, r = 16.000100135803223 > 16.0 + 0.000051
  for (int32_t position : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "failing point " << position);
    std::vector<Point> v(3, example_point);
    v[position] = bad;
    const auto pts = raw_points(v);
    const Outcome o = run(e(), pts, 3, 11, example_min, example_max, 0.0, 33);
    EXPECT_EQ(o.status, VOQ_STATUS_ABOVE_BOX);
    EXPECT_EQ(o.failed_index, position);
    EXPECT_EQ(o.failed_axis, 2);
    for (int32_t i = 0; i < position; ++i) EXPECT_EQ(hex(o.out.data() + 11 * i, 11), hex(example_11.data(), 11));
    EXPECT_EQ(hex(o.out.data() + 11 * position, 4), "04 D3 00 00");
    for (size_t b = 11 * position + 4; b < o.out.size(); ++b) ASSERT_EQ(o.out[b], guard_byte);
    EXPECT_EQ(o.max_error(), example_x_error);
  }
}

// One coordinate against one bound pair: each row catches a wrong
// comparison, a wrong rounding or a test applied in the wrong order.
struct AxisCase {
  const char* what;
  int32_t stride;
  double lo, hi, c;
  int32_t status;
  uint32_t n;  // expected field when status is 0
};

const AxisCase axis_cases[] = {
    {"just under half a step below min encodes as 0", 11, 100.0, 101.0, 99.99996, VOQ_STATUS_OK, 0},
    {"half a step below min is out of range", 11, 100.0, 101.0, 99.99995, VOQ_STATUS_OUT_OF_RANGE, 0},
    {"fraction one ulp below 0.5 rounds down", 11, 0.0, 1.0, 4.9999999999999996e-05, VOQ_STATUS_OK, 0},
    {"fraction exactly 0.5 rounds up", 11, 0.0, 1.0, 0.00005, VOQ_STATUS_OK, 1},
    {"7.0 above min is beyond 65535.5 at stride 11", 11, 0.0, 8.0, 7.0, VOQ_STATUS_OUT_OF_RANGE, 0},
    {"7.0 above min fits at stride 14", 14, 0.0, 8.0, 7.0, VOQ_STATUS_OK, 70000},
    {"7.0 above min at stride 14 above the box", 14, 0.0, 6.0, 7.0, VOQ_STATUS_ABOVE_BOX, 0},
    {"largest value at stride 11 on the box maximum", 11, 0.0, 6.5535, 6.5535, VOQ_STATUS_OK, 65535},
    {"largest value at stride 14", 14, 0.0, 1678.0, 1677.7215, VOQ_STATUS_OK, 16777215},
    {"one step past the largest value at stride 14", 14, 0.0, 1678.0, 1677.7216, VOQ_STATUS_OUT_OF_RANGE, 0},
    {"not a number", 11, 0.0, 1.0, nan_payload, VOQ_STATUS_INEXACT, 0},
    {"positive infinity", 11, 0.0, 1.0, inf, VOQ_STATUS_OUT_OF_RANGE, 0},
    {"negative infinity", 14, 0.0, 1.0, -inf, VOQ_STATUS_OUT_OF_RANGE, 0},
    {"reconstruction above max by more than the slack", 11, 0.0, 1.0, 1.00006, VOQ_STATUS_ABOVE_BOX, 0},
    {"above max, reconstruction within the slack", 11, 0.0, 1.0, 1.00004, VOQ_STATUS_OK, 10000},
    {"equal bounds", 14, 5.0, 5.0, 5.0, VOQ_STATUS_OK, 0},
    {"on the maximum of a wide box, narrowing carries above", 14, 0.0, 1000.00006, 1000.00006, VOQ_STATUS_ABOVE_BOX, 0},
    {"magnitude where the tolerance bites", 14, 719407703730.7839, 719407705730.7839, 719407704608.8163,
     VOQ_STATUS_INEXACT, 0},
};

// Catches any per-coordinate rule that differs from the definition, on
// each axis in turn, with the other two axes passing, and a failing axis
// whose error is counted; the point sits alone, and in lane 0 and lane 1 of
// a pair whose other point passes.
TEST_P(Encode, PerCoordinateRules) {
  const Point plain{{0.5, 0.5, 0.5}, {1, 2, 3, 4, 5}};
  for (const AxisCase& c : axis_cases) {
    for (int32_t axis = 0; axis < 3; ++axis) {
      for (int32_t position : {-1, 0, 1}) {  // -1: count 1
        SCOPED_TRACE(testing::Message() << c.what << ", axis " << axis << ", position " << position);
        double lo[3] = {0.0, 0.0, 0.0}, hi[3] = {1.0, 1.0, 1.0};
        lo[axis] = c.lo;
        hi[axis] = c.hi;
        Point p = plain, other = plain;
        p.xyz[axis] = c.c;
        other.xyz[axis] = c.lo + 0.5 * (c.hi - c.lo);  // passes on any of the boxes
        const int32_t at = position < 0 ? 0 : position;
        std::vector<Point> v = position < 0 ? std::vector<Point>{p} : std::vector<Point>(2, other);
        v[at] = p;
        const int32_t count = static_cast<int32_t>(v.size());
        const auto pts = raw_points(v);
        const Outcome o = run(e(), pts, count, c.stride, lo, hi, 0.0, c.stride * count);
        ASSERT_EQ(o.status, c.status);
        const int32_t w = (c.stride - 5) / 3;
        const uint8_t* rec = o.out.data() + c.stride * at;
        if (c.status == VOQ_STATUS_OK) {
          uint32_t n = 0;
          for (int32_t b = 0; b < w; ++b) n = (n << 8) | rec[w * axis + b];
          EXPECT_EQ(n, c.n);
          EXPECT_EQ(hex(rec + 3 * w, 5), "01 02 03 04 05");
          EXPECT_EQ(o.failed_axis, -1);
        } else {
          EXPECT_EQ(o.failed_index, at);
          EXPECT_EQ(o.failed_axis, axis);
          // The plain axes encode exactly, so with nothing encoded before
          // the failing point the error of the failing axis must not show.
          if (at == 0) {
            EXPECT_EQ(o.max_error_bits, std::bit_cast<uint64_t>(0.0));
          }
          if (at == 1) {
            EXPECT_EQ(hex(o.out.data() + 3 * w, 5), "01 02 03 04 05");
          }
          for (size_t b = c.stride * at + w * axis; b < o.out.size(); ++b) ASSERT_EQ(o.out[b], guard_byte);
        }
      }
    }
  }
}

// Catches the -0.0 start surviving (a max that keeps the first operand on
// ties), and max_error being lowered by a call with smaller errors.
TEST_P(Encode, MaxErrorIsRaisedNeverLowered) {
  const double lo[3] = {0.0, 0.0, 0.0}, hi[3] = {1.0, 1.0, 1.0};
  // An even count, so that no lone point through scalar_point hides the pairs.
  const auto exact = raw_points(std::vector<Point>(4, Point{{0.5, 0.25, 0.0}, {}}));
  const Outcome zero = run(e(), exact, 4, 11, lo, hi, -0.0, 44);
  ASSERT_EQ(zero.status, VOQ_STATUS_OK);
  EXPECT_EQ(zero.max_error_bits, std::bit_cast<uint64_t>(0.0));

  const auto pts = raw_points(std::vector<Point>(4, example_point));
  const Outcome kept = run(e(), pts, 4, 14, example_min, example_max, 1e-4, 56);
  ASSERT_EQ(kept.status, VOQ_STATUS_OK);
  EXPECT_EQ(kept.max_error(), 1e-4);
}

// Catches output or max_error written by a call that fails its checks, a
// check that runs out of order, failure outputs not reset to -1, and a
// length test that refuses a buffer longer than needed.
TEST_P(Encode, ArgumentChecksInOrder) {
  // Four points in the buffer, three encoded unless a row says otherwise.
  const auto pts = raw_points(std::vector<Point>(4, example_point));
  struct Args {
    const uint8_t* points;
    int32_t points_bytes, count, stride;
    const double *box_min, *box_max;
    uint8_t* out;
    int32_t out_bytes;
    double* max_error;
    int32_t *failed_index, *failed_axis;
  };
  double nan_box[3] = {100.0, 200.0, std::nan("")};
  double inf_box[3] = {100.0, inf, 10.0};
  double low_max[3] = {106.0, 199.0, 16.0};
  const double bad_start[] = {-1e-300, inf, std::nan(""), -inf};
  struct Row {
    const char* what;
    void (*mutate)(Args&, uint8_t* out, double* nan_box, double* inf_box, double* low_max);
    int32_t status;
  };
  const Row rows[] = {
      {"valid", [](Args&, uint8_t*, double*, double*, double*) {}, VOQ_STATUS_OK},
      {"count 0", [](Args& a, uint8_t*, double*, double*, double*) { a.count = 0; }, VOQ_STATUS_OK},
      {"null points", [](Args& a, uint8_t*, double*, double*, double*) { a.points = nullptr; }, 4},
      {"null points with count 0",
       [](Args& a, uint8_t*, double*, double*, double*) { a.points = nullptr, a.count = 0; }, 4},
      {"null box_min", [](Args& a, uint8_t*, double*, double*, double*) { a.box_min = nullptr; }, 4},
      {"null box_max", [](Args& a, uint8_t*, double*, double*, double*) { a.box_max = nullptr; }, 4},
      {"null out", [](Args& a, uint8_t*, double*, double*, double*) { a.out = nullptr; }, 4},
      {"null max_error", [](Args& a, uint8_t*, double*, double*, double*) { a.max_error = nullptr; }, 4},
      {"null failed_index", [](Args& a, uint8_t*, double*, double*, double*) { a.failed_index = nullptr; }, 4},
      {"null failed_axis", [](Args& a, uint8_t*, double*, double*, double*) { a.failed_axis = nullptr; }, 4},
      {"points equal to out", [](Args& a, uint8_t* out, double*, double*, double*) { a.points = out; }, 4},
      {"count negative", [](Args& a, uint8_t*, double*, double*, double*) { a.count = -1; }, 4},
      {"count 32768", [](Args& a, uint8_t*, double*, double*, double*) { a.count = 32768; }, 4},
      {"stride 12", [](Args& a, uint8_t*, double*, double*, double*) { a.stride = 12; }, 4},
      {"negative points_bytes", [](Args& a, uint8_t*, double*, double*, double*) { a.points_bytes = -1; }, 4},
      {"negative out_bytes", [](Args& a, uint8_t*, double*, double*, double*) { a.out_bytes = -1; }, 4},
      {"NaN box bound", [](Args& a, uint8_t*, double* n, double*, double*) { a.box_min = n, a.box_max = n; }, 4},
      {"infinite box_max", [](Args& a, uint8_t*, double*, double* i, double*) { a.box_max = i; }, 4},
      {"box_min above box_max", [](Args& a, uint8_t*, double*, double*, double* l) { a.box_max = l; }, 4},
      {"stride 12 decided before short input",
       [](Args& a, uint8_t*, double*, double*, double*) { a.stride = 12, a.points_bytes = 0; }, 4},
      {"input one byte short", [](Args& a, uint8_t*, double*, double*, double*) { a.points_bytes = 29 * 3 - 1; }, 5},
      {"short input decided before short output",
       [](Args& a, uint8_t*, double*, double*, double*) { a.points_bytes = 86, a.out_bytes = 0; }, 5},
      {"output one byte short", [](Args& a, uint8_t*, double*, double*, double*) { a.out_bytes = 14 * 3 - 1; }, 6},
      {"longer buffers accepted, their excess untouched",
       [](Args& a, uint8_t*, double*, double*, double*) { a.points_bytes = 29 * 4, a.out_bytes = 64; }, VOQ_STATUS_OK},
  };
  const size_t n_start = sizeof bad_start / sizeof bad_start[0];
  const size_t n_rows = sizeof rows / sizeof rows[0];
  for (size_t r = 0; r < n_rows + n_start; ++r) {
    const char* what = r < n_rows ? rows[r].what : "bad starting max_error";
    SCOPED_TRACE(testing::Message() << what << " " << r);
    std::vector<uint8_t> out(64, guard_byte);
    double max_error = r < n_rows ? 0.0 : bad_start[r - n_rows];
    const uint64_t start_bits = std::bit_cast<uint64_t>(max_error);
    int32_t fi = 7, fa = 7;
    Args a{pts.data(), 87, 3, 14, example_min, example_max, out.data(), 42, &max_error, &fi, &fa};
    if (r < n_rows) rows[r].mutate(a, out.data(), nan_box, inf_box, low_max);
    const int32_t expected = r < n_rows ? rows[r].status : VOQ_STATUS_BAD_ARGUMENT;
    const int32_t status = e().fn(a.points, a.points_bytes, a.count, a.stride, a.box_min, a.box_max, a.out, a.out_bytes,
                                  a.max_error, a.failed_index, a.failed_axis);
    ASSERT_EQ(status, expected);
    EXPECT_EQ(fi, a.failed_index ? -1 : 7);
    EXPECT_EQ(fa, a.failed_axis ? -1 : 7);
    const bool wrote = status == VOQ_STATUS_OK && a.count > 0;
    if (!wrote) {
      EXPECT_EQ(std::bit_cast<uint64_t>(max_error), start_bits);
      for (uint8_t b : out) ASSERT_EQ(b, guard_byte);
    } else {
      // Excess bytes past stride * count are never touched.
      for (size_t b = 42; b < out.size(); ++b) ASSERT_EQ(out[b], guard_byte);
    }
  }
}

// Catches constant exports drifting from the record they describe.
TEST(EncodeConstants, VersionAndRecordSize) {
  EXPECT_EQ(voq_abi_version(), 1);
  EXPECT_EQ(voq_raw_point_size(), 29);
}

}  // namespace
