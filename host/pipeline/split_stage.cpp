// Stage: the streaming split, block by block, as a host walks a scan; then the
// same decisions over point indices with the indexed split, whose halves the
// index stage compresses.
#include <algorithm>
#include <cstring>

#include "pipeline.hpp"

namespace demo {
namespace {

using Clock = std::chrono::steady_clock;

// The sample count unless --samples names one: at most one point in 64.
constexpr uint64_t kDefaultSamples = 16384, kSampleSpacing = 64;
// Little-endian fields of the SplitState record, read as the host may.
constexpr size_t kLowerCount = 24, kUpperCount = 32, kSamplesTaken = 44;

// The record is a plain byte buffer, so the field is copied out with memcpy; casting the pointer
// would break the aliasing rules and could read at a misaligned address.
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
uint8_t* index_bytes(uint64_t* p) { return reinterpret_cast<uint8_t*>(p); }

}  // namespace

// Position 0 is lower and 1 is upper in a batch's `records`, `indices`, `sizes` and `got` as well,
// so one loop variable `h` serves them all.
const char* const kHalfNames[2] = {"lower", "upper"};

namespace {

// Clears a buffer a piece per task over the workers.
void clear_on_workers(void* data, size_t bytes) {
  // Pieces are 2 MiB and the last may be shorter: 5 MiB gives pieces of 2, 2 and 1 MiB. Zero bytes
  // give no piece, and `data` is then not touched.
  constexpr size_t kPiece = size_t{1} << 21;
  workers().run((bytes + kPiece - 1) / kPiece, [&](unsigned, size_t i) {
    std::memset(static_cast<uint8_t*>(data) + i * kPiece, 0, std::min(kPiece, bytes - i * kPiece));
  });
}

}  // namespace

// `capacity` counts points. Each half gets room for the whole batch, because the split value may
// leave all points of a batch on one side.
Batch::Batch(size_t capacity) {
  for (int h = 0; h < 2; ++h) {
    records[h].resize(capacity * kPointBytes);
    indices[h].resize(capacity);
    clear_on_workers(records[h].data(), records[h].size());
    clear_on_workers(indices[h].data(), indices[h].size() * sizeof(uint64_t));
  }
}

// An explicit count, zero included, is returned unchanged even when it exceeds `points`; the
// callers cap it. The default rounds up: 1,000 points give (1000 + 63) / 64 = 16 samples, and a
// single point still gives one. The ceiling of 16,384 is reached from 1,048,513 points on.
uint64_t sample_count_for(int64_t asked, uint64_t points) {
  if (asked >= 0) return static_cast<uint64_t>(asked);
  return std::min<uint64_t>(kDefaultSamples, (points + kSampleSpacing - 1) / kSampleSpacing);
}

// `wanted` must be the count before it is capped to the run: 500 samples asked of 200 points leave
// `wanted` at 500 and the split at 200, which selects the second note. An explicit count that was
// met gets no note.
void note_samples(int64_t asked, uint64_t wanted, uint64_t points, const Split& split, Report& report) {
  if (asked < 0 && wanted < kDefaultSamples)
    report.note(format("split: %s samples, not the default %s: at most one point in %llu of the run's %s",
                       group(split.sample_count).c_str(), group(kDefaultSamples).c_str(),
                       static_cast<unsigned long long>(kSampleSpacing), group(points).c_str()));
  else if (split.sample_count < wanted)
    report.note(format("split: %s samples asked, but the run has only %s points: all of them are samples",
                       group(wanted).c_str(), group(points).c_str()));
}

// Must run before the first `batch`. Both states are set up from the same arguments; the later
// comparisons of samples and halves depend on that.
Outcome SplitStage::begin(const Run& run, uint32_t axis, int64_t asked_samples, Split& split, Report& report) {
  asked_ = asked_samples;
  wanted_ = sample_count_for(asked_samples, run.count);
  samples_ = static_cast<uint32_t>(std::min<uint64_t>(wanted_, run.count));
  split.axis = axis;
  // The middle of the run's box on the axis, from the packer's statistics.
  split.value = 0.5 * (run.box_min[axis] + run.box_max[axis]);
  // Both sample buffers start zeroed, so `finish` can compare them whole even when a run that
  // stopped early filled just a part.
  split.samples.assign(samples_ * kPointBytes, 0);
  indexed_samples_.assign(samples_ * kPointBytes, 0);
  // The list 0, 1, 2 .. serves each block unchanged; a short last block passes just its first
  // `count` entries.
  identity_.resize(kBlock);
  for (uint32_t i = 0; i < kBlock; ++i) identity_[i] = i;
  int32_t rc = vop_init(state_, static_cast<int64_t>(run.count), samples_, split.axis, split.value);
  if (rc == VOP_STATUS_OK)
    rc = vop_init(indexed_state_, static_cast<int64_t>(run.count), samples_, split.axis, split.value);
  if (rc != VOP_STATUS_OK) {
    report.error(format("split: vop_init returned status %d", rc));
    return Outcome::failed;
  }
  return Outcome::ok;
}

// Batches must come in run order, with `batch.first` the run position of their first point: the
// two states, `blocks_` and `done_` carry on from one call to the next.
Outcome SplitStage::batch(Batch& batch, Split& split, Report& report) {
  // Block after block: each block's halves land behind the batch's earlier
  // ones, so the batch holds its halves in run order.
  size_t* got = batch.got;
  got[0] = got[1] = 0;
  batch.sizes[0].clear();
  batch.sizes[1].clear();
  uint64_t at = batch.first;
  for (size_t b = 0; b < batch.count; b += kBlock, ++blocks_) {
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(kBlock, batch.count - b));
    const uint8_t* block = batch.points + b * kPointBytes;
    // The state's counts run over the whole run, so they are noted before the calls to find this
    // block's share afterwards.
    const int64_t before[2] = {state_i64(state_, kLowerCount), state_i64(state_, kUpperCount)};
    const int64_t indexed_before[2] = {state_i64(indexed_state_, kLowerCount), state_i64(indexed_state_, kUpperCount)};
    auto start = Clock::now();
    // Each half is offered room for `count` more records. That fits: a half holds at most the `b`
    // points already split, and `b + count` does not exceed the batch.
    int32_t rc = vop_block(state_, block, static_cast<int32_t>(count * kPointBytes), count, split.samples.data(),
                           static_cast<int32_t>(split.samples.size()), batch.records[0].data() + got[0] * kPointBytes,
                           static_cast<int32_t>(count * kPointBytes), batch.records[1].data() + got[1] * kPointBytes,
                           static_cast<int32_t>(count * kPointBytes));
    split_spent_ += Clock::now() - start;
    if (rc != VOP_STATUS_OK) {
      report.error(
          format("split: vop_block returned status %d at point %llu", rc, static_cast<unsigned long long>(at)));
      return Outcome::failed;
    }
    // The indexed split over the same block: its points are listed by
    // their place in the block, and the place plus the block's start is
    // the run position the outputs give.
    start = Clock::now();
    rc = vopi_block(indexed_state_, block, static_cast<uint64_t>(count) * kPointBytes, count,
                    index_bytes(identity_.data()), static_cast<int32_t>(count * kIndexBytes), count, VOPI_MODE_LISTED,
                    indexed_samples_.data(), static_cast<int32_t>(indexed_samples_.size()),
                    index_bytes(batch.indices[0].data() + got[0]), static_cast<int32_t>(count * kIndexBytes),
                    index_bytes(batch.indices[1].data() + got[1]), static_cast<int32_t>(count * kIndexBytes));
    indexed_spent_ += Clock::now() - start;
    if (rc != VOP_STATUS_OK) {
      report.error(format("indexed split: vopi_block returned status %d at point %llu", rc,
                          static_cast<unsigned long long>(at)));
      return Outcome::failed;
    }
    // The counts' increase says how many entries each half of this block got.
    const size_t to[2] = {static_cast<size_t>(state_i64(state_, kLowerCount) - before[0]),
                          static_cast<size_t>(state_i64(state_, kUpperCount) - before[1])};
    const size_t indexed_to[2] = {static_cast<size_t>(state_i64(indexed_state_, kLowerCount) - indexed_before[0]),
                                  static_cast<size_t>(state_i64(indexed_state_, kUpperCount) - indexed_before[1])};
    for (int h = 0; h < 2; ++h) {
      if (indexed_to[h] != to[h]) {
        report.error(format("indexed split: %s half of block %llu has %zu indices, the streaming split %zu records",
                            kHalfNames[h], static_cast<unsigned long long>(blocks_), indexed_to[h], to[h]));
        return Outcome::failed;
      }
      // Only the entries this block added are shifted; earlier ones already hold run positions.
      // With `at` = 1000, place 5 becomes index 1005.
      for (size_t i = got[h]; i < got[h] + to[h]; ++i) batch.indices[h][i] += at;
      // One entry per block that gave this half something, so no list is empty and the sizes of a
      // half add up to `got[h]`.
      if (to[h]) batch.sizes[h].push_back(static_cast<uint32_t>(to[h]));
      got[h] += to[h];
    }
    at += count;
  }

  // Each index must name the very record the streaming split copied to the
  // same place of its half.
  for (int h = 0; h < 2; ++h) {
    constexpr size_t chunk = 65536;
    // One slot per chunk, -1 while nothing is wrong. Each task writes its own slot, so no lock is
    // needed. 150,000 entries make three chunks, the last from 131,072 to 149,999.
    std::vector<int64_t> wrong((got[h] + chunk - 1) / chunk, -1);
    workers().run(wrong.size(), [&](unsigned, size_t c) {
      for (size_t i = c * chunk; i < std::min(got[h], (c + 1) * chunk); ++i) {
        // An index below `batch.first` wraps round to a huge unsigned value, so the single test
        // against `batch.count` catches both ends and keeps memcmp inside the batch.
        const uint64_t k = batch.indices[h][i] - batch.first;
        if (k >= batch.count ||
            std::memcmp(batch.points + k * kPointBytes, batch.records[h].data() + i * kPointBytes, kPointBytes) != 0) {
          wrong[c] = static_cast<int64_t>(i);
          return;
        }
      }
    });
    // Slots are read in chunk order and each holds its chunk's first mismatch, so the error names
    // the lowest wrong entry of the half.
    for (const int64_t i : wrong)
      if (i >= 0) {
        report.error(format("indexed split: %s entry %llu (index %llu) is not the streaming split's record",
                            kHalfNames[h], static_cast<unsigned long long>(done_[h] + i),
                            static_cast<unsigned long long>(batch.indices[h][i])));
        return Outcome::failed;
      }
    // Moved on only after the check, so that `done_[h] + i` in the message above is the entry's
    // place in the half over the whole run.
    done_[h] += got[h];
  }
  return Outcome::ok;
}

// Call after the last batch. `whole` is false when the run was not taken to its end; the totals
// are then not held against the run's length, but the samples must still agree.
Outcome SplitStage::finish(const Run& run, Split& split, bool whole, Report& report) {
  // The whole run is through: the state records account for every point.
  split.sample_count = state_u32(state_, kSamplesTaken);
  split.lower_count = static_cast<uint64_t>(state_i64(state_, kLowerCount));
  split.upper_count = static_cast<uint64_t>(state_i64(state_, kUpperCount));
  if (whole &&
      (split.sample_count != samples_ || split.sample_count + split.lower_count + split.upper_count != run.count)) {
    report.error(
        format("split: the state record accounts for %llu + %llu + %llu points of %llu",
               static_cast<unsigned long long>(split.sample_count), static_cast<unsigned long long>(split.lower_count),
               static_cast<unsigned long long>(split.upper_count), static_cast<unsigned long long>(run.count)));
    return Outcome::failed;
  }
  if (indexed_samples_ != split.samples) {
    report.error("indexed split: its samples differ from the streaming split's");
    return Outcome::failed;
  }

  Row row;
  row.stage = "split (streaming)";
  row.points_in = row.points_out = static_cast<double>(run.count);
  row.bytes_in = row.bytes_out = static_cast<double>(run.count * kPointBytes);
  row.seconds = std::chrono::duration<double>(split_spent_).count();
  // A note attaches to the row added last, so each row is pushed before its notes.
  report.rows.push_back(row);
  report.note(format("split: axis %c at %s in %s block%s: %s samples, %s lower, %s upper", "xyz"[split.axis],
                     number(split.value).c_str(), group(blocks_).c_str(), blocks_ == 1 ? "" : "s",
                     group(split.sample_count).c_str(), group(split.lower_count).c_str(),
                     group(split.upper_count).c_str()));
  report.term("split");
  note_samples(asked_, wanted_, run.count, split, report);
  row = Row();
  row.stage = "split (indexed)";
  row.points_in = static_cast<double>(run.count);
  // Out: the samples as records, the halves as indices.
  const uint64_t listed = done_[0] + done_[1];
  row.points_out = static_cast<double>(listed + split.sample_count);
  row.bytes_in = static_cast<double>(run.count * kPointBytes);
  // For 1,000 points with 16 samples this is 984 * 8 + 16 * 29 = 8,336 bytes, against 29,000 in.
  row.bytes_out = static_cast<double>(listed * kIndexBytes + indexed_samples_.size());
  row.seconds = std::chrono::duration<double>(indexed_spent_).count();
  report.rows.push_back(row);
  report.note("indexed split: same samples and halves as the streaming split, record for record");
  return Outcome::ok;
}

}  // namespace demo
