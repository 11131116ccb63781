// A run, in memory or streamed: one pipeline, two passes.
//
// The split value and the quantizer's box come from the box of the whole run,
// and the sample positions from its length, so nothing can be split before
// every record has been packed once. The first pass packs the records and
// keeps the packed points, in memory or, streamed, in an unlinked temporary
// file (29 bytes a point on disk, none in memory); that is all the mode
// decides. The second pass takes them in batches of blocks: each block goes
// through the streaming and the indexed split on this thread (they carry
// state from block to block), then the batch's halves are quantized, its
// index lists compressed, narrowed and checked and its points georeferenced
// on all worker threads, and the halves are appended to the output files in
// run order. So the bytes do not depend on the mode, the batch size or the
// number of threads.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pipeline.hpp"

namespace demo {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

Outcome run_pipeline(RecordSource& source, const PipelineOptions& options, Run& run, std::vector<std::string>& files,
                     bool& input_read, Report& report, Progress& progress) {
  input_read = false;
  // Streamed, the packed points wait in a file that has no name, so it goes
  // with the process however the process ends.
  const char* tmp = std::getenv("TMPDIR");
  const std::string tmp_dir = tmp && *tmp ? tmp : "/tmp";
  File spill;
  if (options.spill) {
    std::string pattern = tmp_dir + "/vorda_demo.XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
      report.error(format("stream: cannot make a temporary file in %s: %s", tmp_dir.c_str(), std::strerror(errno)));
      return Outcome::failed;
    }
    unlink(pattern.c_str());
    spill.reset(fdopen(fd, "w+b"));
    if (!spill) {
      close(fd);
      report.error(format("stream: cannot use a temporary file in %s: %s", tmp_dir.c_str(), std::strerror(errno)));
      return Outcome::failed;
    }
  }

  // First pass: pack, add up the statistics and the box, keep the points.
  const PointSink to_spill = [&](const uint8_t* points, size_t count, std::string& why) {
    if (count == 0 || std::fwrite(points, kPointBytes, count, spill.get()) == count) return true;
    why = format("stream: writing the packed points to a temporary file in %s failed: %s", tmp_dir.c_str(),
                 std::strerror(errno));
    return false;
  };
  if (const Outcome o = e57_stage(source, run, report, progress, spill ? &to_spill : nullptr); o != Outcome::ok)
    return o;
  input_read = true;
  if (spill && (std::fflush(spill.get()) != 0 || std::fseek(spill.get(), 0, SEEK_SET) != 0)) {
    report.error(format("stream: the temporary file in %s: %s", tmp_dir.c_str(), std::strerror(errno)));
    return Outcome::failed;
  }

  // A batch gives every thread a few blocks' worth of tasks; 128 blocks (some
  // 300 MB of buffers) at most, whatever the number of cores. In memory too:
  // the buffers of one batch are then all the second pass adds.
  const uint64_t run_blocks = (run.count + kBlock - 1) / kBlock;
  const uint64_t wanted_blocks =
      options.batch_blocks ? options.batch_blocks : std::clamp(4 * workers().size(), 16u, 128u);
  const uint32_t batch_blocks = static_cast<uint32_t>(std::max<uint64_t>(1, std::min(wanted_blocks, run_blocks)));
  const size_t batch_points = static_cast<size_t>(batch_blocks) * kBlock;

  // Each stage takes the run-wide facts it needs before its first batch.
  Split split;
  SplitStage splitting;
  QuantizeStage quantizing;
  IndexStage indexing;
  if (const Outcome o = splitting.begin(run, options.axis, options.samples, split, report); o != Outcome::ok) return o;
  quantizing.begin(run, batch_points);

  OutputWriter outputs;
  Sink sink;
  if (!options.out.empty()) sink.writer = &outputs;
  // An output folder that cannot be written is the caller's fault (exit
  // status 2), as one that cannot be made ready.
  auto fail = [&](Outcome o) {
    if (sink.writer) outputs.discard();
    if (!sink.error.empty()) report.error(sink.error);
    return o;
  };
  if (sink.writer && !outputs.open(options.out, quantizing.quantized(), run, split.axis, split.value, sink.error))
    return fail(Outcome::bad_input);

  std::string geo_why = options.crs.problem;
  const bool georeference = options.crs.state == CrsCheck::usable;
  GeoHandles& handles = georeference_handles(options.geo);
  if (georeference && !handles.open(geo_why)) {
    // check_crs made a handle a moment ago.
    report.error("georeference run: " + geo_why);
    return fail(Outcome::failed);
  }
  GeoTally geo;
  Timing geo_timing;

  // Second pass: batch after batch through every stage, in run order.
  // Read back into here when streamed; in memory a batch is read in place.
  std::vector<uint8_t> spilled(spill ? batch_points * kPointBytes : 0);
  Batch batch(batch_points);
  uint64_t blocks = 0;
  for (uint64_t at = 0; at < run.count; at += batch.count) {
    batch.first = at;
    batch.count = static_cast<size_t>(std::min<uint64_t>(batch_points, run.count - at));
    batch.points = run.points.data() + at * kPointBytes;
    if (spill) {
      if (std::fread(spilled.data(), kPointBytes, batch.count, spill.get()) != batch.count) {
        report.error(format("stream: reading the packed points back from the temporary file failed: %s",
                            std::ferror(spill.get()) ? std::strerror(errno) : "the file is short"));
        return fail(Outcome::failed);
      }
      batch.points = spilled.data();
    }
    blocks += (batch.count + kBlock - 1) / kBlock;
    if (const Outcome o = splitting.batch(batch, split, report); o != Outcome::ok) return fail(o);
    for (int h = 0; h < 2; ++h) {
      if (const Outcome o = quantizing.batch(h, batch, sink, report); o != Outcome::ok) return fail(o);
      if (const Outcome o = indexing.batch(h, batch, sink, report); o != Outcome::ok) return fail(o);
      if (sink.writer && !outputs.points(1 + h, batch.records[h].data(), batch.got[h], sink.error))
        return fail(Outcome::bad_input);
    }
    if (georeference) {
      georeference_points(handles, batch.points, batch.count, at, options.geo.built_in_sample, geo, geo_timing);
      if (geo.first_fault >= 0) break;
    }
    progress.update("stream", static_cast<double>(at + batch.count) / static_cast<double>(run.count));
  }

  // Each stage checks what its batches added up to and reports, in order.
  if (const Outcome o = splitting.finish(run, split, geo.first_fault < 0, report); o != Outcome::ok) return fail(o);
  std::vector<Quantized> sets;
  if (const Outcome o = quantizing.finish(run, split, sink, sets, report); o != Outcome::ok && o != Outcome::skipped)
    return fail(o);
  std::vector<Compressed> compressed;
  indexing.finish(compressed, report);

  // The sample's own georeferencing, then the run's.
  Outcome worst = georeference_stage(split, options.geo, options.crs, report, progress);
  auto worse = [&](Outcome o) {
    if (o == Outcome::bad_input || (o == Outcome::failed && worst != Outcome::bad_input)) worst = o;
  };
  if (worst == Outcome::skipped) worst = Outcome::ok;
  if (georeference)
    worse(report_georeference_run(geo, geo_timing, options.geo, options.crs, report));
  else
    skip_georeference_run(geo_why, report);
  if (spill)
    report.note(
        format("stream: %s blocks in batches of %u through %u thread%s; the packed points waited in a temporary "
               "file in %s (%s)",
               group(blocks).c_str(), batch_blocks, workers().size(), workers().size() == 1 ? "" : "s", tmp_dir.c_str(),
               format("%.1f MB", static_cast<double>(run.count * kPointBytes) / 1e6).c_str()));
  if (worst != Outcome::ok) return fail(worst);
  if (sink.writer && !outputs.points(0, split.samples.data(), split.sample_count, sink.error))
    return fail(Outcome::bad_input);
  if (sink.writer && !outputs.finish(sets, compressed, run, split, files, sink.error)) return fail(Outcome::bad_input);
  return Outcome::ok;
}

}  // namespace demo
