/*
 * Turns a node's points into the bytes stored for it: quantized records of fixed stride, and index
 * delta streams of their record numbers. quant_box widens the cell, stride_for picks the record
 * size from that box, and encode needs the two as a matching pair. Each encode call replaces what
 * the output held, while max_error carries over from call to call.
 */
#include "encode.hpp"

#include <algorithm>
#include <string>

#include "split.hpp"
#include "vorda/index_delta.h"
#include "vorda/point_quantize.h"

namespace lod {
namespace {

constexpr uint64_t kEncodeChunk = 16384;  // below the encoder's 32768 points a call
constexpr uint64_t kStreamCount = 16384;  // indices of one stream, the codec's largest

}  // namespace

Box quant_box(const Box& cell) {
  Box q = cell;
  for (int k = 0; k < 3; ++k) q.hi[k] = cell.hi[k] + kBoxMargin;
  return q;
}

// The margin counts too: a cell 6.5534 wide has a box 6.5536 wide, past kSpan11's 6.5535, and gets
// 14. One wide axis decides for all three.
int stride_for(const Box& q) {
  bool fits11 = true, fits14 = true;
  for (int k = 0; k < 3; ++k) {
    const double span = q.hi[k] - q.lo[k];
    fits11 = fits11 && span <= kSpan11;
    fits14 = fits14 && span <= kSpan14;
  }
  return fits11 ? 11 : fits14 ? 14 : 0;
}

void encode(const uint8_t* points, const uint32_t* ids, uint64_t n, const Box& qbox, int stride, Encoded& out,
            double& max_error) {
  out.records.resize(n * static_cast<uint64_t>(stride));
  for (uint64_t at = 0; at < n; at += kEncodeChunk) {
    const int32_t count = static_cast<int32_t>(std::min(kEncodeChunk, n - at));
    int32_t failed_index = -1, failed_axis = -1;
    const int32_t status = voq_encode_sse2(points + at * kPointBytes, count * static_cast<int32_t>(kPointBytes), count,
                                           stride, qbox.lo, qbox.hi, out.records.data() + at * stride, count * stride,
                                           &max_error, &failed_index, &failed_axis);
    // failed_index counts from the chunk's start, so index 5 in the second chunk is reported as
    // point 16389.
    if (status != VOQ_STATUS_OK)
      throw LibraryError("voq_encode_sse2 returned status " + std::to_string(status) + " at point " +
                         std::to_string(at + static_cast<uint64_t>(failed_index >= 0 ? failed_index : 0)) + ", axis " +
                         std::to_string(failed_axis));
  }
  out.streams.clear();
  uint64_t wide[kStreamCount];
  uint8_t stream[8 + 4 * (kStreamCount - 1)];
  // Streams lie end to end without their lengths; 40000 points give streams of 16384, 16384 and
  // 7232 indices.
  for (uint64_t at = 0; at < n; at += kStreamCount) {
    const uint64_t count = std::min(kStreamCount, n - at);
    for (uint64_t i = 0; i < count; ++i) wide[i] = ids[at + i];
    uint32_t written = 0;
    const int32_t status =
        idd_encode(wide, static_cast<int64_t>(count * 8), static_cast<int32_t>(count), stream, sizeof stream, &written);
    if (status != IDD_STATUS_OK) throw LibraryError("idd_encode returned status " + std::to_string(status));
    out.streams.insert(out.streams.end(), stream, stream + written);
  }
}

}  // namespace lod
