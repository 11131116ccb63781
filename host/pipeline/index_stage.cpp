// Stage: the indexed split's halves as index lists of up to 16384 entries,
// compressed with the index delta codec and decoded again, and narrowed to
// 32 bits in place with the index packer and widened again, batch by batch.
// Both round trips must give back the lists exactly.
#include "pipeline.hpp"
#include "vorda/index32.h"

namespace demo {
namespace {

const char* form_name(int width) {
  switch (width) {
    case 0:
      return "run";
    case 8:
      return "bit";
    case 1:
      return "byte";
    case 2:
      return "word";
    case 4:
      return "absolute";
    default:
      return "?";
  }
}

}  // namespace

Outcome IndexStage::batch(int half, Batch& batch, Sink& sink, Report& report) {
  // The lists of a half are independent of one another, so the worker
  // threads take them in turns; the streams are put back in list order.
  const std::vector<uint32_t>& sizes = batch.sizes[half];
  const uint64_t* indices = batch.indices[half].data();
  streams_.clear();
  lengths_.clear();
  ListFailure lf = encode_lists(indices, sizes.data(), sizes.size(), streams_, lengths_, forms_[half], encode_[half]);
  if (!lf.failed()) lf = decode_lists(indices, sizes.data(), sizes.size(), streams_.data(), lengths_.data(), decode_);
  if (lf.failed()) {
    report.error(format("index delta %s (lists from %llu on): %s", kHalfNames[half],
                        static_cast<unsigned long long>(lists_[half]), lf.what.c_str()));
    return Outcome::failed;
  }
  lf = pack_lists(indices, sizes.data(), sizes.size(), pack_);
  if (lf.failed()) {
    report.error(format("index32 %s: %s", kHalfNames[half], lf.what.c_str()));
    return Outcome::failed;
  }
  if (sink.writer && !sink.writer->lists(half, streams_.data(), streams_.size(), sink.error)) return Outcome::bad_input;
  lists_[half] += sizes.size();
  indices_[half] += batch.got[half];
  stream_bytes_[half] += streams_.size();
  return Outcome::ok;
}

void IndexStage::finish(std::vector<Compressed>& compressed, Report& report) {
  Timing lists_timing;
  for (int h = 0; h < 2; ++h) {
    Row row;
    row.stage = format("index delta %s", kHalfNames[h]);
    row.points_in = row.points_out = static_cast<double>(indices_[h]);
    row.bytes_in = static_cast<double>(indices_[h] * kIndexBytes);
    row.bytes_out = static_cast<double>(stream_bytes_[h]);
    row.ratio = stream_bytes_[h] ? row.bytes_in / row.bytes_out : -1;
    row.seconds = encode_[h].wall_s();
    report.rows.push_back(row);
    std::string used;
    for (const int w : {0, 8, 1, 2, 4})
      if (forms_[h][w]) used += format("%s%s %s", used.empty() ? "" : ", ", group(forms_[h][w]).c_str(), form_name(w));
    report.note(format("index delta %s: %s list%s by form: %s; decoded and verified", kHalfNames[h],
                       group(lists_[h]).c_str(), lists_[h] == 1 ? "" : "s", used.empty() ? "none" : used.c_str()));
    report.term("idd");
    Compressed c;
    c.name = kHalfNames[h];
    c.lists = lists_[h];
    c.indices = indices_[h];
    compressed.push_back(c);
    lists_timing.add(encode_[h]);
  }
  const uint64_t all_indices = indices_[0] + indices_[1];
  Row row;
  row.stage = "index32 pack+unpack";
  row.points_in = row.points_out = static_cast<double>(all_indices);
  row.bytes_in = static_cast<double>(all_indices * kIndexBytes);
  row.bytes_out = static_cast<double>(all_indices * static_cast<uint64_t>(id32_compact_bytes()));
  row.ratio = all_indices ? row.bytes_in / row.bytes_out : -1;
  row.seconds = pack_.wall_s();
  report.rows.push_back(row);
  report.note(format("index delta: decoding all lists took %.1f ms; index32 lists narrowed and widened back in place",
                     decode_.wall_s() * 1e3));
  lists_timing.add(decode_);
  lists_timing.add(pack_);
  report.note(speedup_note("index lists", lists_timing));
}

}  // namespace demo
