// Stage: the indexed split's halves as index lists of up to 16384 entries,
// compressed with the index delta codec and decoded again, and narrowed to
// 32 bits in place with the index packer and widened again. Both round trips
// must give back the lists exactly.
#include <chrono>
#include <cstring>

#include "parallel.hpp"
#include "stages.hpp"
#include "vorda/index32.h"
#include "vorda/index_delta.h"

namespace demo {
namespace {

const char* form_name(uint8_t width) {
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

Outcome index_stage(const IndexedSplit& indexed, std::vector<Compressed>& compressed, Report& report,
                    Progress& progress) {
  const struct {
    const char* name;
    const IndexLists& lists;
  } halves[] = {{"lower", indexed.lower}, {"upper", indexed.upper}};

  // The lists of a half are independent of one another, so the worker
  // threads take them in turns; the streams are put back in list order.
  Timing encode_timing, decode_timing, pack_timing;
  uint64_t all_indices = 0;
  for (const auto& half : halves) {
    Compressed out;
    out.name = half.name;
    uint64_t forms[9] = {};
    Timing spent;
    std::vector<uint32_t> lengths;
    const size_t lists = half.lists.sizes.size();
    ListFailure f =
        encode_lists(half.lists.indices.data(), half.lists.sizes.data(), lists, out.streams, lengths, forms, spent);
    if (!f.failed())
      f = decode_lists(half.lists.indices.data(), half.lists.sizes.data(), lists, out.streams.data(), lengths.data(),
                       decode_timing);
    if (f.failed()) {
      report.error(format("index delta %s: %s", half.name, f.what.c_str()));
      return Outcome::failed;
    }
    out.lists = lists;
    out.indices = half.lists.indices.size();
    encode_timing.add(spent);

    Row row;
    row.stage = format("index delta %s", half.name);
    row.points_in = row.points_out = static_cast<double>(out.indices);
    row.bytes_in = static_cast<double>(out.indices * kIndexBytes);
    row.bytes_out = static_cast<double>(out.streams.size());
    row.ratio = out.streams.empty() ? -1 : row.bytes_in / row.bytes_out;
    row.seconds = spent.wall_s();
    report.rows.push_back(row);
    std::string used;
    for (const int w : {0, 8, 1, 2, 4})
      if (forms[w])
        used +=
            format("%s%s %s", used.empty() ? "" : ", ", group(forms[w]).c_str(), form_name(static_cast<uint8_t>(w)));
    report.note(format("index delta %s: %s list%s by form: %s; decoded and verified", half.name,
                       group(out.lists).c_str(), out.lists == 1 ? "" : "s", used.empty() ? "none" : used.c_str()));
    report.term("idd");
    all_indices += out.indices;
    compressed.push_back(std::move(out));
    progress.update("index lists", half.name[0] == 'l' ? 0.5 : 1.0);
  }

  // The index packer on each list in place: narrow, then widen again.
  for (const auto& half : halves) {
    const ListFailure f =
        pack_lists(half.lists.indices.data(), half.lists.sizes.data(), half.lists.sizes.size(), pack_timing);
    if (f.failed()) {
      report.error(format("index32 %s: %s", half.name, f.what.c_str()));
      return Outcome::failed;
    }
  }
  Row row;
  row.stage = "index32 pack+unpack";
  row.points_in = row.points_out = static_cast<double>(all_indices);
  row.bytes_in = static_cast<double>(all_indices * kIndexBytes);
  row.bytes_out = static_cast<double>(all_indices * static_cast<uint64_t>(id32_compact_bytes()));
  row.ratio = all_indices ? row.bytes_in / row.bytes_out : -1;
  row.seconds = pack_timing.wall_s();
  report.rows.push_back(row);
  report.note(format("index delta: decoding all lists took %.1f ms; index32 lists narrowed and widened back in place",
                     decode_timing.wall_s() * 1e3));
  report.note(speedup_note("index lists", [&] {
    Timing all = encode_timing;
    all.add(decode_timing);
    all.add(pack_timing);
    return all;
  }()));
  return Outcome::ok;
}

}  // namespace demo
