// Stage: the indexed split's halves as index lists of up to 16384 entries,
// compressed with the index delta codec and decoded again, and narrowed to
// 32 bits in place with the index packer and widened again. Both round trips
// must give back the lists exactly.
#include <chrono>
#include <cstring>

#include "stages.hpp"
#include "vorda/index32.h"
#include "vorda/index_delta.h"

namespace demo {
namespace {

using Clock = std::chrono::steady_clock;

// Labels the form byte that index_stage reads from an encoded stream. 0 and 8 name the run and bit
// forms, not byte widths.
const char* form_name(uint8_t width) {
  switch (width) {
    case 0: return "run";
    case 8: return "bit";
    case 1: return "byte";
    case 2: return "word";
    case 4: return "absolute";
    default: return "?";
  }
}

}  // namespace

// Makes two passes over both halves: encode, decode and compare each list, then pack and unpack a
// copy. The first mismatch ends the stage as failed, and rows and streams of a half that finished
// earlier stay in report and compressed.
Outcome index_stage(const IndexedSplit& indexed, std::vector<Compressed>& compressed, Report& report,
                    Progress& progress) {
  const int32_t max_count = idd_max_count();
  // Room for 8 bytes plus 4 for each index after the first; at 16384 entries that is 65540 bytes.
  // Both buffers are sized for the longest list and reused for all of them.
  std::vector<uint8_t> stream(static_cast<size_t>(8 + 4 * (max_count - 1)));
  std::vector<uint64_t> decoded(static_cast<size_t>(max_count));
  const struct {
    const char* name;
    const IndexLists& lists;
  } halves[] = {{"lower", indexed.lower}, {"upper", indexed.upper}};

  Clock::duration decode_spent{}, pack_spent{};
  uint64_t all_indices = 0;
  for (const auto& half : halves) {
    Compressed out;
    out.name = half.name;
    // Indexed directly by the form byte, whose largest named value is 8, hence nine slots.
    uint64_t forms[9] = {};
    Clock::duration spent{};
    size_t at = 0;
    for (const uint32_t size : half.lists.sizes) {
      // The lists sit end to end in one array with only their sizes stored, so at must grow by
      // each size in turn.
      const uint64_t* list = half.lists.indices.data() + at;
      uint32_t written = 0;
      auto start = Clock::now();
      int32_t rc = idd_encode(list, static_cast<int64_t>(size * kIndexBytes), static_cast<int32_t>(size),
                              stream.data(), static_cast<int64_t>(stream.size()), &written);
      spent += Clock::now() - start;
      if (rc != idd_status_ok) {
        report.error(format("index delta %s: idd_encode returned status %d on list %llu (%u indices from %llu)",
                            half.name, rc, static_cast<unsigned long long>(out.lists), size,
                            static_cast<unsigned long long>(list[0])));
        return Outcome::failed;
      }
      // The form is read from byte 3 of the encoded stream, before the next list overwrites it.
      // The test keeps the index inside forms.
      ++forms[stream[3] <= 8 ? stream[3] : 0];

      uint32_t count = 0;
      start = Clock::now();
      rc = idd_decode(stream.data(), written, decoded.data(), static_cast<int64_t>(decoded.size() * kIndexBytes),
                      &count);
      decode_spent += Clock::now() - start;
      // The count is compared before the bytes, since decoded still holds the previous list and a
      // short result could otherwise match leftovers.
      if (rc != idd_status_ok || count != size || std::memcmp(decoded.data(), list, size * kIndexBytes) != 0) {
        report.error(format("index delta %s: list %llu does not decode to itself (status %d, %u of %u indices)",
                            half.name, static_cast<unsigned long long>(out.lists), rc, count, size));
        return Outcome::failed;
      }
      // Only the bytes written are kept, not the whole buffer, so streams.size() is the true
      // compressed size used in the row below.
      out.streams.insert(out.streams.end(), stream.begin(), stream.begin() + written);
      ++out.lists;
      out.indices += size;
      at += size;
    }

    Row row;
    row.stage = format("index delta %s", half.name);
    row.points_in = row.points_out = static_cast<double>(out.indices);
    row.bytes_in = static_cast<double>(out.indices * kIndexBytes);
    row.bytes_out = static_cast<double>(out.streams.size());
    // With no lists there is nothing to divide by, and -1 stands for no ratio.
    row.ratio = out.streams.empty() ? -1 : row.bytes_in / row.bytes_out;
    // Encoding time alone; decoding is summed over both halves and given in the closing note.
    row.seconds = std::chrono::duration<double>(spent).count();
    report.rows.push_back(row);
    std::string used;
    for (const int w : {0, 8, 1, 2, 4})
      if (forms[w])
        used += format("%s%s %s", used.empty() ? "" : ", ", group(forms[w]).c_str(), form_name(static_cast<uint8_t>(w)));
    report.note(format("index delta %s: %s list%s by form: %s; decoded and verified", half.name,
                       group(out.lists).c_str(), out.lists == 1 ? "" : "s", used.empty() ? "none" : used.c_str()));
    report.term("idd");
    all_indices += out.indices;
    // The row and the note above read out, so the move has to come last.
    compressed.push_back(std::move(out));
    progress.update("index lists", half.name[0] == 'l' ? 0.5 : 1.0);
  }

  // The index packer on each list in place: narrow, then widen again.
  std::vector<uint64_t> work(static_cast<size_t>(max_count));
  for (const auto& half : halves) {
    size_t at = 0;
    for (const uint32_t size : half.lists.sizes) {
      const uint64_t* list = half.lists.indices.data() + at;
      // Packing overwrites its input, so it works on a copy and the original stays for the
      // comparison. The copy is made before the clock starts and isn't timed.
      std::memcpy(work.data(), list, size * kIndexBytes);
      const auto start = Clock::now();
      int32_t rc = id32_pack_sse2(work.data(), static_cast<int64_t>(size * kIndexBytes), size);
      // Unpacking a buffer that failed to pack would mean nothing, so it is left out and rc2
      // repeats rc; the error then shows the same status twice.
      const int32_t rc2 = rc == id32_status_ok
                              ? id32_unpack_sse2(work.data(), static_cast<int64_t>(size * kIndexBytes), size)
                              : rc;
      pack_spent += Clock::now() - start;
      if (rc != id32_status_ok || rc2 != id32_status_ok ||
          std::memcmp(work.data(), list, size * kIndexBytes) != 0) {
        report.error(format("index32 %s: a list of %u indices does not survive pack and unpack (status %d, %d)",
                            half.name, size, rc, rc2));
        return Outcome::failed;
      }
      at += size;
    }
  }
  Row row;
  row.stage = "index32 pack+unpack";
  row.points_in = row.points_out = static_cast<double>(all_indices);
  row.bytes_in = static_cast<double>(all_indices * kIndexBytes);
  // Computed from the packer's entry size, not measured, because the narrowed lists are widened
  // again in the same buffer and never stored.
  row.bytes_out = static_cast<double>(all_indices * static_cast<uint64_t>(id32_compact_bytes()));
  row.ratio = all_indices ? row.bytes_in / row.bytes_out : -1;
  row.seconds = std::chrono::duration<double>(pack_spent).count();
  report.rows.push_back(row);
  report.note(format("index delta: decoding all lists took %.1f ms; index32 lists narrowed and widened back in place",
                     std::chrono::duration<double>(decode_spent).count() * 1e3));
  return Outcome::ok;
}

}  // namespace demo
