// Stage: E57 records to RawPoints with voep_pack, 4096 records a call, the
// statistics of the calls summed into the run's counts and box.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>

#include "parallel.hpp"
#include "stages.hpp"
#include "vorda/e57_pack.h"

namespace demo {
namespace {

using Clock = std::chrono::steady_clock;

// Why voep_pack stopped before this record: the packer reports only where it
// stopped, so the host names the broken rule itself for the message.
std::string why_rejected(const uint8_t* bytes) {
  E57Record r;
  // Copied out rather than cast, since a record inside a byte buffer need not be aligned for its
  // doubles.
  std::memcpy(&r, bytes, sizeof r);
  // The checks run in sequence and the first that matches gives the message, even if the record
  // breaks several rules.
  if (r.colour_invalid > 1) return format("colour_invalid flag is %u, not 0 or 1", r.colour_invalid);
  if (r.intensity_invalid > 1) return format("intensity_invalid flag is %u, not 0 or 1", r.intensity_invalid);
  if (r.reserved[0] != 0 || r.reserved[1] != 0)
    return format("reserved bytes are %u %u, not 0 0", r.reserved[0], r.reserved[1]);
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z))
    return format("coordinates %s %s %s are not all finite", number(r.x).c_str(), number(r.y).c_str(),
                  number(r.z).c_str());
  if (!std::isfinite(r.intensity)) return format("intensity %s is not finite", number(r.intensity).c_str());
  // Range and wholeness count only while the intensity is marked valid, whereas the finiteness
  // test above applies either way. Under a set flag 300 passes here; without it, 300 and 12.5 are
  // both named.
  if (!r.intensity_invalid && (r.intensity < 0 || r.intensity > 255 || r.intensity != std::floor(r.intensity)))
    return format("intensity %.7g is not a whole number from 0 to 255", r.intensity);
  return "refused by the packer";
}

}  // namespace

// Reads a chunk, packs it, then hands the points to the sink or, without one, appends them to
// run.points. run.count is added to, so it must start at zero for the box and the row to be right.
// On failure the run keeps what earlier chunks added, but no row is pushed.
Outcome e57_stage(RecordSource& source, Run& run, Report& report, Progress& progress, const PointSink* sink) {
  constexpr uint32_t chunk = VOEP_MAX_RECORDS;
  std::vector<uint8_t> records(chunk * kRecordBytes), points(chunk * kPointBytes);
  uint64_t consumed = 0, skipped = 0, colour_invalid = 0, intensity_invalid = 0;
  // Inverted infinities let the first packed point replace both ends.
  double min[3] = {INFINITY, INFINITY, INFINITY}, max[3] = {-INFINITY, -INFINITY, -INFINITY};
  Clock::duration spent{};

  // Room for as many points as the source may yield, made once: growing by
  // inserts copies the points again and again and touches fresh pages each
  // time. Only address space until the points are written; where even that
  // is refused, the inserts grow it as they go.
  if (const uint64_t most = source.expected_records(); !sink && most != kUnknownRecords) {
    try {
      // The reservation is capped at kStreamAboveRecords points, however many the source
      // announces.
      run.points.reserve(static_cast<size_t>(std::min(most, kStreamAboveRecords)) * kPointBytes);
    } catch (const std::exception&) {
    }
  }
  Clock::duration reading{};
  for (;;) {
    const auto read_start = Clock::now();
    // Zero means either the end of the input or a failed read; source.error() tells them apart
    // after the loop.
    const size_t n = source.read(records.data(), chunk);
    reading += Clock::now() - read_start;
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* r = records.data() + i * kRecordBytes;
      // Flags are counted only in records whose byte 37 is zero. The count covers the chunk before
      // it is packed, which does no harm to the totals: a refused record ends the stage before
      // they are reported.
      if (r[37] == 0) {
        colour_invalid += r[35] == 1;
        intensity_invalid += r[36] == 1;
      }
    }
    E57PackStats stats;
    const auto start = Clock::now();
    const int32_t rc = voep_pack(records.data(), static_cast<uint32_t>(n), points.data(),
                                 static_cast<int32_t>(points.size()), VOEP_ACCEPT_ALL, chunk, &stats);
    // Only the packer's time goes into spent; reading has its own clock, so the two table rows
    // don't overlap.
    spent += Clock::now() - start;
    if (rc != VOEP_STATUS_OK) {
      // consumed has not advanced yet, so it is the chunk's first record, counted from zero: with
      // 8192 consumed and n = 4096 the message says 8192 .. 12287.
      report.error(format("e57: voep_pack returned status %d on records %llu .. %llu", rc,
                          static_cast<unsigned long long>(consumed),
                          static_cast<unsigned long long>(consumed + n - 1)));
      return Outcome::failed;
    }
    // The buffer is overwritten by the next chunk, so a sink must copy whatever it keeps. It is
    // called even when nothing was packed, and it gets the points ahead of a refused record before
    // that refusal is handled.
    if (std::string why; sink && !(*sink)(points.data(), static_cast<size_t>(stats.packed), why)) {
      report.error(why);
      return Outcome::failed;
    } else if (!sink) {
      run.points.insert(run.points.end(), points.begin(), points.begin() + stats.packed * kPointBytes);
    }
    run.count += static_cast<uint64_t>(stats.packed);
    skipped += static_cast<uint64_t>(stats.skipped);
    // A chunk with no packed points has no extent to merge into the box.
    if (stats.packed > 0) {
      const double lo[3] = {stats.min_x, stats.min_y, stats.min_z}, hi[3] = {stats.max_x, stats.max_y, stats.max_z};
      for (int k = 0; k < 3; ++k) {
        min[k] = std::fmin(min[k], lo[k]);
        max[k] = std::fmax(max[k], hi[k]);
      }
    }
    if (static_cast<size_t>(stats.consumed) < n) {
      // The output holds a whole chunk, so a short call means a refused record.
      const uint64_t at = consumed + static_cast<uint64_t>(stats.consumed);
      const std::string why = why_rejected(records.data() + stats.consumed * kRecordBytes);
      // The same refusal is the user's bad input when it comes from a file, but the program's own
      // failure when the records are synthetic.
      if (source.is_file()) {
        report.error(format("input: record %llu (byte offset %llu): %s", static_cast<unsigned long long>(at),
                            static_cast<unsigned long long>(at * kRecordBytes), why.c_str()));
        return Outcome::bad_input;
      }
      report.error(format("e57: the synthetic scan made a record the packer refuses (record %llu: %s)",
                          static_cast<unsigned long long>(at), why.c_str()));
      return Outcome::failed;
    }
    consumed += n;
    progress.update("e57 pack", source.progress());
  }
  // Tested before the empty check, so that a read failing on the first chunk is not reported as an
  // input without records.
  if (!source.error().empty()) {
    report.error(source.error());
    return Outcome::bad_input;
  }
  // Records that were all skipped do not end here; they go on with a count of zero.
  if (consumed == 0) {
    report.error("input: no points (the input holds no records)");
    return Outcome::bad_input;
  }
  run.skipped = skipped;
  for (int k = 0; k < 3; ++k) {
    // With no points the box would still hold the infinities, so it is set to zero.
    run.box_min[k] = run.count ? min[k] : 0.0;
    run.box_max[k] = run.count ? max[k] : 0.0;
  }

  if (!source.read_stage().empty()) {
    Row read;
    read.stage = source.read_stage();
    read.points_in = read.points_out = static_cast<double>(consumed);
    read.bytes_in = static_cast<double>(source.bytes_read());
    read.bytes_out = static_cast<double>(consumed * kRecordBytes);
    // consumed is above zero by now, so the divisor is too.
    read.ratio = read.bytes_in / read.bytes_out;
    read.seconds = std::chrono::duration<double>(reading).count();
    report.rows.push_back(read);
  }
  Row row;
  row.stage = "e57 pack";
  // Skipped records count as points in, so they also enter the Mpts/s figure and the ratio.
  row.points_in = static_cast<double>(consumed);
  row.points_out = static_cast<double>(run.count);
  row.bytes_in = static_cast<double>(consumed * kRecordBytes);
  row.bytes_out = static_cast<double>(run.count * kPointBytes);
  // The table shows -1 as a dash; without points there are no output bytes to divide by.
  row.ratio = run.count ? row.bytes_in / row.bytes_out : -1;
  row.seconds = std::chrono::duration<double>(spent).count();
  report.rows.push_back(row);
  report.note(format("e57: %s packed, %s skipped (no return)", group(run.count).c_str(), group(skipped).c_str()));
  report.note(format("e57: invalid colour %s (written as %d,%d,%d), invalid intensity %s (written as 0)",
                     group(colour_invalid).c_str(), VOEP_INVALID_COLOUR, VOEP_INVALID_COLOUR, VOEP_INVALID_COLOUR,
                     group(intensity_invalid).c_str()));
  // Left out for an empty run, where the zero box would read like a real extent.
  if (run.count)
    report.note(format("e57: box x %s .. %s, y %s .. %s, z %s .. %s", number(run.box_min[0]).c_str(),
                       number(run.box_max[0]).c_str(), number(run.box_min[1]).c_str(), number(run.box_max[1]).c_str(),
                       number(run.box_min[2]).c_str(), number(run.box_max[2]).c_str()));
  return Outcome::ok;
}

}  // namespace demo
