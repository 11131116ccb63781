// The streaming mode: a run of any size in bounded memory.
//
// The split value and the quantizer's box come from the box of the whole run,
// and the sample positions from its length, so nothing can be split before
// every record has been packed once. The first pass packs the records and
// keeps the packed points in an unlinked temporary file (29 bytes a point on
// disk, none in memory); the second reads them back in batches of blocks:
// each block goes through the streaming and the indexed split on this thread
// (they carry state from block to block), then the batch's halves are
// quantized, its index lists compressed, narrowed and checked and its points
// georeferenced on all worker threads, and the halves are appended to the
// output files in run order. The bytes are those of the in-memory mode.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "parallel.hpp"
#include "stages.hpp"
#include "vorda/point_quantize.h"

namespace demo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kStride = 14;             // 24-bit coordinates, as the in-memory mode
constexpr double kStep = 0.0001;            // metres per count
// At 0.1 mm a count, the largest offset from the box minimum is 1677.7215 m.
constexpr double kLargestCount = 16777215;  // 2^24 - 1
constexpr uint32_t kBlock = VOP_MAX_BLOCK_COUNT;
// Fields of the SplitState record.
constexpr size_t kLowerCount = 24, kUpperCount = 32, kSamplesTaken = 44;

int64_t state_i64(const uint8_t* state, size_t offset) {
  int64_t v;
  std::memcpy(&v, state + offset, 8);
  return v;
}
uint32_t state_u32(const uint8_t* state, size_t offset) {
  uint32_t v;
  std::memcpy(&v, state + offset, 4);
  return v;
}

// The spill file has lost its name by the time it is used, so closing it is also what gives its
// disk space back.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// One half of the run as the batches add to it.
struct Half {
  // Indexed like the batch buffers, 0 lower and 1 upper. The totals cover finished batches only,
  // which lets error messages add `records` or `lists` to a place within the current batch.
  const char* name = "";
  uint64_t records = 0;  // points so far
  double max_error = 0;
  Timing quantize;
  // `forms` is indexed by the form's number, from 0 to 8; `form_names` further down uses the same
  // positions.
  uint64_t lists = 0, indices = 0, stream_bytes = 0, forms[9] = {};
  Timing encode;
};

}  // namespace

// Early returns come in two kinds. Until the output writer exists the function returns directly;
// after that each error goes through `fail`, so that files already begun are removed. `files` is
// filled by the writer's `finish`, so it is not touched when nothing is written.
Outcome stream_run(RecordSource& source, const StreamOptions& options, Run& run, std::vector<std::string>& files,
                   bool& input_read, Report& report, Progress& progress) {
  // Becomes true only when the first pass ended well, so the caller can tell a failure in the
  // input from one that came later.
  input_read = false;
  std::string out_error;
  // The packed points wait in a file that has no name, so it goes with the
  // process however the process ends.
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  const std::string tmp_dir = tmp && *tmp ? tmp : "/tmp";
  std::string pattern = tmp_dir + "/vorda_demo.XXXXXX";
  // mkstemp replaces the X's in place, which is why it is given the string's own writable buffer;
  // the finished name is then used for the unlink.
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    report.error(format("stream: cannot make a temporary file in %s: %s", tmp_dir.c_str(), std::strerror(errno)));
    return Outcome::failed;
  }
  // Unlinking straight away leaves the open descriptor usable.
  unlink(pattern.c_str());
  File spill(fdopen(fd, "w+b"));
  if (!spill) {
    // fdopen takes over the descriptor only when it succeeds; here it is still ours to close.
    close(fd);
    report.error(format("stream: cannot use a temporary file in %s: %s", tmp_dir.c_str(), std::strerror(errno)));
    return Outcome::failed;
  }

  // First pass: pack, add up the statistics and the box, keep the points.
  const PointSink sink = [&](const uint8_t* points, size_t count, std::string& why) {
    // fwrite counts whole 29-byte points, so a short write shows as a smaller number. An empty
    // call is accepted without touching the file.
    if (count == 0 || std::fwrite(points, kPointBytes, count, spill.get()) == count) return true;
    why = format("stream: writing the packed points to a temporary file in %s failed: %s", tmp_dir.c_str(),
                 std::strerror(errno));
    return false;
  };
  // With a sink the points go to the file and not to `run.points`, while the count and the box in
  // `run` are complete once this returns. The code below needs both.
  if (const Outcome o = e57_stage(source, run, report, progress, &sink); o != Outcome::ok) return o;
  input_read = true;
  // The flush brings out write errors still hidden in the buffer, such as a full disk. The seek is
  // needed as well: a stream opened for update must be repositioned or flushed between writing and
  // reading.
  if (std::fflush(spill.get()) != 0 || std::fseek(spill.get(), 0, SEEK_SET) != 0) {
    report.error(format("stream: the temporary file in %s: %s", tmp_dir.c_str(), std::strerror(errno)));
    return Outcome::failed;
  }

  // The same choices as the in-memory mode: sample count, split value, box.
  const uint64_t wanted = sample_count_for(options.samples, run.count);
  // `wanted` stays uncapped beside this, because `note_samples` compares the two to explain a
  // smaller sample.
  const uint32_t samples = static_cast<uint32_t>(std::min<uint64_t>(wanted, run.count));
  Split split;
  split.axis = options.axis;
  split.value = 0.5 * (run.box_min[options.axis] + run.box_max[options.axis]);
  // Both sample buffers start as zeros and are compared whole after the loop, which also holds
  // when the loop ends early.
  split.samples.assign(samples * kPointBytes, 0);
  std::vector<uint8_t> indexed_samples(samples * kPointBytes, 0);
  bool quantized = true;
  int wide_axis = -1;
  // The half count of slack admits extents that round to the largest count: 1677.72 m is about
  // 16,777,200 counts and passes, 1678 m is 16,780,000 and does not. The loop stops at the first
  // axis that is too wide, so `wide_axis` is valid exactly when `quantized` is false.
  for (int k = 0; k < 3 && quantized; ++k)
    if ((run.box_max[k] - run.box_min[k]) / kStep >= kLargestCount + 0.5) {
      quantized = false;
      wide_axis = k;
    }

  uint8_t state[VOP_STATE_SIZE], indexed_state[VOP_STATE_SIZE];
  // The two states must start from equal arguments, since their halves are compared after each
  // block and their samples at the end.
  int32_t rc = vop_init(state, static_cast<int64_t>(run.count), samples, split.axis, split.value);
  if (rc == VOP_STATUS_OK)
    rc = vop_init(indexed_state, static_cast<int64_t>(run.count), samples, split.axis, split.value);
  if (rc != VOP_STATUS_OK) {
    report.error(format("split: vop_init returned status %d", rc));
    return Outcome::failed;
  }

  OutputWriter outputs;
  const bool writing = !options.out.empty();
  // An output folder that cannot be written is reported as the in-memory
  // mode does (exit status 2).
  auto fail = [&](Outcome o) {
    // `out_error` is filled by the writer's calls alone; other failures have already put their
    // message in the report, so nothing is reported twice. The outcome is handed back to allow
    // `return fail(...)`.
    if (writing) outputs.discard();
    if (!out_error.empty()) report.error(out_error);
    return o;
  };
  if (writing && !outputs.open(options.out, quantized, run, split.axis, split.value, out_error))
    return fail(Outcome::bad_input);

  // Holds the reason from the CRS check at first and is overwritten if opening the handles fails;
  // the skip note near the end prints it.
  std::string geo_why = options.crs.problem;
  bool georeference = options.crs.state == CrsCheck::usable;
  GeoHandles& handles = georeference_handles(options.geo);
  // The CRS was found usable before the run, so a failure here ends the run as failed and is not
  // treated as a skipped stage.
  if (georeference && !handles.open(geo_why)) {
    // check_crs made a handle a moment ago.
    report.error("georeference run: " + geo_why);
    return fail(Outcome::failed);
  }

  // A batch gives every thread a few blocks' worth of tasks; 128 blocks (some
  // 300 MB of buffers) at most, whatever the number of cores.
  const uint64_t run_blocks = (run.count + kBlock - 1) / kBlock;
  // Four blocks a thread, kept between 16 and 128, then no more than the run has: 2 threads give
  // 16, 8 give 32, 64 give 128, and a run of three blocks gives 3. The outer minimum of one keeps
  // the buffers non-empty for an empty run.
  const uint32_t batch_blocks = static_cast<uint32_t>(
      std::max<uint64_t>(1, std::min<uint64_t>(std::clamp(4 * workers().size(), 16u, 128u), run_blocks)));
  const size_t batch_points = static_cast<size_t>(batch_blocks) * kBlock;
  std::vector<uint8_t> points(batch_points * kPointBytes);
  // Each half can receive the whole batch, so each has room for all of it.
  std::vector<uint8_t> records[2] = {std::vector<uint8_t>(batch_points * kPointBytes),
                                     std::vector<uint8_t>(batch_points * kPointBytes)};
  // Shared by the two halves in turn; the records of one must be written out before the other is
  // encoded.
  std::vector<uint8_t> quantized_records(batch_points * kStride);
  std::vector<uint64_t> indices[2] = {std::vector<uint64_t>(batch_points), std::vector<uint64_t>(batch_points)};
  std::vector<uint32_t> sizes[2];
  std::vector<uint64_t> identity(kBlock);
  for (uint32_t i = 0; i < kBlock; ++i) identity[i] = i;
  std::vector<uint8_t> streams;
  std::vector<uint32_t> lengths;

  Half halves[2];
  halves[0].name = "lower";
  halves[1].name = "upper";
  Timing decode_timing, pack_timing, verify_timing;
  Clock::duration split_spent{}, indexed_spent{};
  GeoTally geo;
  Timing geo_timing;
  uint64_t blocks = 0;
  auto index_bytes = [](uint64_t* p) { return reinterpret_cast<uint8_t*>(p); };

  // `at` moves on inside the block loop. Batches are whole blocks, so only the last block of the
  // run can be short.
  for (uint64_t at = 0; at < run.count;) {
    const uint64_t batch_start = at;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(batch_points, run.count - at));
    // Batches are read one after another, with the file position as the cursor. A short count
    // without a stream error means the file ended early.
    if (std::fread(points.data(), kPointBytes, n, spill.get()) != n) {
      report.error(format("stream: reading the packed points back from the temporary file failed: %s",
                          std::ferror(spill.get()) ? std::strerror(errno) : "the file is short"));
      return fail(Outcome::failed);
    }
    // The splits, block after block: each block's halves land behind the
    // batch's earlier ones, so the batch holds its halves in run order.
    size_t got[2] = {0, 0};
    // Sizes describe this batch only; left uncleared, they would make the list coders run past the
    // batch's entries.
    sizes[0].clear();
    sizes[1].clear();
    for (size_t b = 0; b < n; b += kBlock, ++blocks) {
      const uint32_t count = static_cast<uint32_t>(std::min<size_t>(kBlock, n - b));
      const uint8_t* block = points.data() + b * kPointBytes;
      // Both states count from the start of the run, so the difference after the calls is what
      // this block added.
      const int64_t before[2] = {state_i64(state, kLowerCount), state_i64(state, kUpperCount)};
      const int64_t indexed_before[2] = {state_i64(indexed_state, kLowerCount), state_i64(indexed_state, kUpperCount)};
      auto start = Clock::now();
      // The halves are written at `got[h]`, which never exceeds `b`; room for `count` more records
      // therefore stays within the batch buffers.
      rc = vop_block(state, block, static_cast<int32_t>(count * kPointBytes), count, split.samples.data(),
                     static_cast<int32_t>(split.samples.size()), records[0].data() + got[0] * kPointBytes,
                     static_cast<int32_t>(count * kPointBytes), records[1].data() + got[1] * kPointBytes,
                     static_cast<int32_t>(count * kPointBytes));
      split_spent += Clock::now() - start;
      if (rc != VOP_STATUS_OK) {
        report.error(
            format("split: vop_block returned status %d at point %llu", rc, static_cast<unsigned long long>(at)));
        return fail(Outcome::failed);
      }
      // The indexed split over the same block: its points are listed by
      // their place in the block, and the place plus the block's start is
      // the run position the in-memory mode writes.
      start = Clock::now();
      // The sizes are passed in bytes, 8 for each listed place, whereas the bare `count` arguments
      // are numbers of points and of list entries.
      rc = vopi_block(indexed_state, block, static_cast<uint64_t>(count) * kPointBytes, count,
                      index_bytes(identity.data()), static_cast<int32_t>(count * kIndexBytes), count, VOPI_MODE_LISTED,
                      indexed_samples.data(), static_cast<int32_t>(indexed_samples.size()),
                      index_bytes(indices[0].data() + got[0]), static_cast<int32_t>(count * kIndexBytes),
                      index_bytes(indices[1].data() + got[1]), static_cast<int32_t>(count * kIndexBytes));
      indexed_spent += Clock::now() - start;
      if (rc != VOP_STATUS_OK) {
        report.error(format("indexed split: vopi_block returned status %d at point %llu", rc,
                            static_cast<unsigned long long>(at)));
        return fail(Outcome::failed);
      }
      // The counts' increase says how many entries each half of this block got.
      const size_t to[2] = {static_cast<size_t>(state_i64(state, kLowerCount) - before[0]),
                            static_cast<size_t>(state_i64(state, kUpperCount) - before[1])};
      const size_t indexed_to[2] = {static_cast<size_t>(state_i64(indexed_state, kLowerCount) - indexed_before[0]),
                                    static_cast<size_t>(state_i64(indexed_state, kUpperCount) - indexed_before[1])};
      for (int h = 0; h < 2; ++h) {
        // Compared before `got` moves on. The record check below relies on it, as it pairs entry i
        // of the indices with record i of the same half.
        if (indexed_to[h] != to[h]) {
          report.error(format("indexed split: %s half of block %llu has %zu indices, the streaming split %zu records",
                              halves[h].name, static_cast<unsigned long long>(blocks), indexed_to[h], to[h]));
          return fail(Outcome::failed);
        }
        // Only the new entries are shifted, since earlier blocks' entries already are run
        // positions: place 5 of a block starting at 1000 becomes 1005.
        for (size_t i = got[h]; i < got[h] + to[h]; ++i) indices[h][i] += at;
        // A block that gave this half nothing adds no list. The block boundaries are thus the list
        // boundaries, whatever the batch size, which keeps the streams independent of the number
        // of threads.
        if (to[h]) sizes[h].push_back(static_cast<uint32_t>(to[h]));
        got[h] += to[h];
      }
      at += count;
    }

    // Each index must name the very record the streaming split copied to the
    // same place of its half.
    for (int h = 0; h < 2; ++h) {
      constexpr size_t chunk = 65536;
      // Each task owns one slot and stops at its first mismatch, so the threads share nothing they
      // write; -1 means the chunk agreed.
      std::vector<int64_t> wrong((got[h] + chunk - 1) / chunk, -1);
      const auto start = Clock::now();
      workers().run(wrong.size(), [&](unsigned, size_t c) {
        for (size_t i = c * chunk; i < std::min(got[h], (c + 1) * chunk); ++i) {
          // Unsigned subtraction sends an index before the batch to a huge value, so the test
          // against `n` covers both ends before any bytes are compared.
          const uint64_t k = indices[h][i] - batch_start;
          if (k >= n ||
              std::memcmp(points.data() + k * kPointBytes, records[h].data() + i * kPointBytes, kPointBytes) != 0) {
            wrong[c] = static_cast<int64_t>(i);
            return;
          }
        }
      });
      verify_timing.wall += Clock::now() - start;
      for (const int64_t i : wrong)
        if (i >= 0) {
          report.error(format("indexed split: %s entry %llu (index %llu) is not the streaming split's record",
                              halves[h].name, static_cast<unsigned long long>(halves[h].records + i),
                              static_cast<unsigned long long>(indices[h][i])));
          return fail(Outcome::failed);
        }
    }

    for (int h = 0; h < 2; ++h) {
      Half& half = halves[h];
      if (quantized) {
        // The box is that of the whole run, not of the batch: counts are measured from its
        // minimum, so records from different batches fit together in one file.
        const EncodeFailure f = encode_chunks(voq_encode_sse2, records[h].data(), got[h], kStride, run.box_min,
                                              run.box_max, quantized_records.data(), half.max_error, half.quantize);
        // A failure tied to one point is reported by its place in the half over the run. When
        // `point` is negative, the start of the failing call is the closest place known.
        if (f.rc != VOQ_STATUS_OK) {
          if (f.point >= 0)
            report.error(format("quantize %s (SSE2): point %llu, axis %c: status %d", half.name,
                                static_cast<unsigned long long>(half.records + f.point), "xyz"[f.axis], f.rc));
          else
            report.error(format("quantize %s (SSE2): status %d on points %llu ..", half.name, f.rc,
                                static_cast<unsigned long long>(half.records + f.call_start)));
          return fail(Outcome::failed);
        }
        // Set 0 is the sample, so the halves are sets 1 and 2.
        if (writing && !outputs.quantized(1 + h, quantized_records.data(), got[h] * kStride, out_error))
          return fail(Outcome::bad_input);
      }
      // Both hold one half of one batch; the totals over the run are kept in `half`.
      streams.clear();
      lengths.clear();
      ListFailure lf =
          encode_lists(indices[h].data(), sizes[h].data(), sizes[h].size(), streams, lengths, half.forms, half.encode);
      // Decoding is tried only on streams that were encoded without a failure; either failure then
      // reaches the same report below.
      if (!lf.failed())
        lf = decode_lists(indices[h].data(), sizes[h].data(), sizes[h].size(), streams.data(), lengths.data(),
                          decode_timing);
      if (lf.failed()) {
        report.error(format("index delta %s (lists from %llu on): %s", half.name,
                            static_cast<unsigned long long>(half.lists), lf.what.c_str()));
        return fail(Outcome::failed);
      }
      // Comes last of the list steps because it narrows and widens the indices in place. Nothing
      // in this batch reads them afterwards: the streams are already encoded and checked.
      lf = pack_lists(indices[h].data(), sizes[h].data(), sizes[h].size(), pack_timing);
      if (lf.failed()) {
        report.error(format("index32 %s: %s", half.name, lf.what.c_str()));
        return fail(Outcome::failed);
      }
      // The numbering differs between the calls: `lists` takes the half itself, `points` takes 1
      // or 2 because part 0 is the sample.
      if (writing && (!outputs.lists(h, streams.data(), streams.size(), out_error) ||
                      !outputs.points(1 + h, records[h].data(), got[h], out_error)))
        return fail(Outcome::bad_input);
      // Updated only once the half's results are checked and written, because the messages above
      // use these totals as the batch's starting point.
      half.records += got[h];
      half.lists += sizes[h].size();
      half.indices += got[h];
      half.stream_bytes += streams.size();
    }

    if (georeference) {
      // Works on the packed batch in run order and so includes the sampled points, which are in
      // neither half.
      georeference_points(handles, points.data(), n, batch_start, options.geo.built_in_sample, geo, geo_timing);
      // A fault stops the reading but not the reporting: the rows below are still added, and the
      // outcome is settled when the georeferencing is reported.
      if (geo.first_fault >= 0) break;
    }
    progress.update("stream", static_cast<double>(at) / static_cast<double>(run.count));
  }

  // The whole run is through: the state records account for every point.
  split.sample_count = state_u32(state, kSamplesTaken);
  split.lower_count = static_cast<uint64_t>(state_i64(state, kLowerCount));
  split.upper_count = static_cast<uint64_t>(state_i64(state, kUpperCount));
  // After an early stop the states have not seen all points, so the totals are checked only
  // without a fault. Samples are in neither half: 1,000 points with 16 samples leave 984 for the
  // halves.
  if (geo.first_fault < 0 &&
      (split.sample_count != samples || split.sample_count + split.lower_count + split.upper_count != run.count)) {
    report.error(
        format("split: the state record accounts for %llu + %llu + %llu points of %llu",
               static_cast<unsigned long long>(split.sample_count), static_cast<unsigned long long>(split.lower_count),
               static_cast<unsigned long long>(split.upper_count), static_cast<unsigned long long>(run.count)));
    return fail(Outcome::failed);
  }
  if (indexed_samples != split.samples) {
    report.error("indexed split: its samples differ from the streaming split's");
    return fail(Outcome::failed);
  }

  // The rows and notes of the in-memory mode, in its order.
  Row row;
  row.stage = "split (streaming)";
  row.points_in = row.points_out = static_cast<double>(run.count);
  row.bytes_in = row.bytes_out = static_cast<double>(run.count * kPointBytes);
  row.seconds = std::chrono::duration<double>(split_spent).count();
  // Pushed before its notes, which attach to the row added last; `note_samples` thus has to come
  // before the indexed split's row.
  report.rows.push_back(row);
  report.note(format("split: axis %c at %s in %s block%s: %s samples, %s lower, %s upper", "xyz"[split.axis],
                     number(split.value).c_str(), group(blocks).c_str(), blocks == 1 ? "" : "s",
                     group(split.sample_count).c_str(), group(split.lower_count).c_str(),
                     group(split.upper_count).c_str()));
  report.term("split");
  note_samples(options.samples, wanted, run.count, split, report);
  row = Row();
  row.stage = "split (indexed)";
  row.points_in = static_cast<double>(run.count);
  // Out: the samples as records, the halves as indices.
  const uint64_t listed = halves[0].indices + halves[1].indices;
  row.points_out = static_cast<double>(listed + split.sample_count);
  row.bytes_in = static_cast<double>(run.count * kPointBytes);
  // With 984 listed points and 16 samples: 984 * 8 + 16 * 29 = 8,336 bytes.
  row.bytes_out = static_cast<double>(listed * kIndexBytes + indexed_samples.size());
  row.seconds = std::chrono::duration<double>(indexed_spent).count();
  report.rows.push_back(row);
  report.note("indexed split: same samples and halves as the streaming split, record for record");

  std::vector<Quantized> sets;
  if (quantized) {
    // The sample is whole only now; it is encoded by both paths, which must agree.
    Quantized sample, scalar;
    sample.name = "sample";
    sample.count = split.sample_count;
    for (int k = 0; k < 3; ++k) {
      sample.box_min[k] = run.box_min[k];
      sample.box_max[k] = run.box_max[k];
    }
    sample.records.assign(sample.count * kStride, 0);
    // Copied once the count, the box and the sized buffer are set and before anything is encoded,
    // so both encoders start alike.
    scalar = sample;
    Timing sample_timing, unused;
    const EncodeFailure f = encode_chunks(voq_encode_sse2, split.samples.data(), sample.count, kStride, sample.box_min,
                                          sample.box_max, sample.records.data(), sample.max_error, sample_timing);
    const EncodeFailure g =
        encode_chunks(voq_encode_scalar, split.samples.data(), scalar.count, kStride, scalar.box_min, scalar.box_max,
                      scalar.records.data(), scalar.max_error, unused);
    if (f.rc != VOQ_STATUS_OK || g.rc != VOQ_STATUS_OK) {
      report.error(format("quantize sample: status %d (SSE2), %d (scalar), at sample point %lld", f.rc, g.rc,
                          static_cast<long long>(f.rc ? f.point : g.point)));
      return fail(Outcome::failed);
    }
    // The errors are compared exactly, without a tolerance: the two encoders must agree to the
    // last bit.
    if (scalar.records != sample.records || scalar.max_error != sample.max_error) {
      report.error("quantize sample: the scalar and SSE2 encoders disagree");
      return fail(Outcome::failed);
    }
    if (writing && !outputs.quantized(0, sample.records.data(), sample.records.size(), out_error))
      return fail(Outcome::bad_input);
    // The bytes are written by now. Dropping them keeps the copies in `sets` small; from here on
    // sizes have to come from `count`, not from `records`.
    sample.records.clear();
    sample.records.shrink_to_fit();
    row = Row();
    row.stage = "quantize sample";
    row.points_in = row.points_out = static_cast<double>(sample.count);
    row.bytes_in = static_cast<double>(sample.count * kPointBytes);
    row.bytes_out = static_cast<double>(sample.count * kStride);
    // An empty sample would divide by zero; -1 prints as a dash. Otherwise the ratio is 29 / 14,
    // about 2.07.
    row.ratio = sample.count ? row.bytes_in / row.bytes_out : -1;
    row.max_error = sample.count ? sample.max_error : -1;
    row.seconds = sample_timing.wall_s();
    report.rows.push_back(row);
    report.note(
        format("quantize: %d-byte records, 24-bit counts of %.4f m above the run's box minimum", kStride, kStep));
    report.note("quantize: scalar and SSE2 encoders give the same bytes and error on the sample");
    sets.push_back(sample);
    Timing halves_timing;
    for (const Half& half : halves) {
      row = Row();
      row.stage = format("quantize %s", half.name);
      row.points_in = row.points_out = static_cast<double>(half.records);
      row.bytes_in = static_cast<double>(half.records * kPointBytes);
      row.bytes_out = static_cast<double>(half.records * kStride);
      row.ratio = half.records ? row.bytes_in / row.bytes_out : -1;
      row.max_error = half.records ? half.max_error : -1;
      row.seconds = half.quantize.wall_s();
      report.rows.push_back(row);
      // Copying the sample takes over the stride and the run's box; the name, count and error are
      // then replaced.
      Quantized set = sample;
      set.name = half.name;
      set.count = half.records;
      set.max_error = half.max_error;
      sets.push_back(set);
      halves_timing.add(half.quantize);
    }
    report.note(speedup_note("quantize halves", halves_timing));
  } else {
    // `wide_axis` is a valid axis here, because the check that cleared `quantized` set it as well.
    const double extent = run.box_max[wide_axis] - run.box_min[wide_axis];
    row = Row();
    row.stage = "quantize";
    row.result = "skipped";
    report.rows.push_back(row);
    report.note(format("quantize: skipped: the run spans %s m on %c, more than the %.4f m of %d-byte records",
                       number(extent).c_str(), "xyz"[wide_axis], kLargestCount * kStep, kStride));
  }

  std::vector<Compressed> compressed;
  Timing lists_timing;
  static const char* const form_names[9] = {"run", "byte", "word", "?", "absolute", "?", "?", "?", "bit"};
  for (const Half& half : halves) {
    row = Row();
    row.stage = format("index delta %s", half.name);
    row.points_in = row.points_out = static_cast<double>(half.indices);
    row.bytes_in = static_cast<double>(half.indices * kIndexBytes);
    row.bytes_out = static_cast<double>(half.stream_bytes);
    row.ratio = half.stream_bytes ? row.bytes_in / row.bytes_out : -1;
    row.seconds = half.encode.wall_s();
    report.rows.push_back(row);
    std::string used;
    // Sets the order of the note; forms that no list used are left out. Three lists of form 0 and
    // one of form 8 read "3 run, 1 bit".
    for (const int w : {0, 8, 1, 2, 4})
      if (half.forms[w])
        used += format("%s%s %s", used.empty() ? "" : ", ", group(half.forms[w]).c_str(), form_names[w]);
    report.note(format("index delta %s: %s list%s by form: %s; decoded and verified", half.name,
                       group(half.lists).c_str(), half.lists == 1 ? "" : "s", used.empty() ? "none" : used.c_str()));
    report.term("idd");
    // Carries the counts only; `streams` stays empty because the bytes have gone to the output
    // batch by batch.
    Compressed c;
    c.name = half.name;
    c.lists = half.lists;
    c.indices = half.indices;
    compressed.push_back(c);
    lists_timing.add(half.encode);
  }
  const uint64_t all_indices = halves[0].indices + halves[1].indices;
  row = Row();
  row.stage = "index32 pack+unpack";
  row.points_in = row.points_out = static_cast<double>(all_indices);
  row.bytes_in = static_cast<double>(all_indices * kIndexBytes);
  // Four bytes an index in place of eight, so the ratio is 2 whenever there are indices.
  row.bytes_out = static_cast<double>(all_indices * 4);
  row.ratio = all_indices ? row.bytes_in / row.bytes_out : -1;
  row.seconds = pack_timing.wall_s();
  report.rows.push_back(row);
  report.note(format("index delta: decoding all lists took %.1f ms; index32 lists narrowed and widened back in place",
                     decode_timing.wall_s() * 1e3));
  lists_timing.add(decode_timing);
  lists_timing.add(pack_timing);
  report.note(speedup_note("index lists", lists_timing));

  // The sample's own georeferencing, as the in-memory mode does it.
  Outcome worst = georeference_stage(split, options.geo, options.crs, report, progress);
  auto worse = [&](Outcome o) {
    // Ranks bad_input above failed and ignores the rest, so a later, milder outcome cannot hide a
    // worse one.
    if (o == Outcome::bad_input || (o == Outcome::failed && worst != Outcome::bad_input)) worst = o;
  };
  // A skipped sample stage is no fault; left as it is, it would make the test below discard the
  // finished output.
  if (worst == Outcome::skipped) worst = Outcome::ok;
  if (georeference)
    worse(report_georeference_run(geo, geo_timing, options.geo, options.crs, report));
  else
    skip_georeference_run(geo_why, report);
  report.note(
      format("stream: %s blocks in batches of %u through %u thread%s; the packed points waited in a temporary "
             "file in %s (%s)",
             group(blocks).c_str(), batch_blocks, workers().size(), workers().size() == 1 ? "" : "s", tmp_dir.c_str(),
             format("%.1f MB", static_cast<double>(run.count * kPointBytes) / 1e6).c_str()));
  // Tested only after the rows and notes are in, so a failed georeferencing still leaves a full
  // report while its output files are removed.
  if (worst != Outcome::ok) return fail(worst);
  if (writing && !outputs.points(0, split.samples.data(), split.sample_count, out_error))
    return fail(Outcome::bad_input);
  // Has to be the last call on the writer, since it fills in the PLY counts and writes the preview
  // and manifest from the final totals.
  if (writing && !outputs.finish(sets, compressed, run, split, files, out_error)) return fail(Outcome::bad_input);
  return Outcome::ok;
}

}  // namespace demo
