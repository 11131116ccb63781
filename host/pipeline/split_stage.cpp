// Stage: the streaming split, block by block, as a host walks a scan; then the
// same decisions over point indices with the indexed split, whose halves the
// index stage compresses.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "stages.hpp"
#include "vorda/point_quantize.h"

namespace demo {
namespace {

using Clock = std::chrono::steady_clock;

// Little-endian fields of the SplitState record, read as the host may.
int64_t state_i64(const std::vector<uint8_t>& state, size_t offset) {
  int64_t v;
  std::memcpy(&v, state.data() + offset, 8);
  return v;
}
uint32_t state_u32(const std::vector<uint8_t>& state, size_t offset) {
  uint32_t v;
  std::memcpy(&v, state.data() + offset, 4);
  return v;
}
constexpr size_t kLowerCount = 24, kUpperCount = 32, kSamplesTaken = 44;

}  // namespace

uint64_t sample_count_for(int64_t asked, uint64_t points) {
  constexpr uint64_t kDefaultSamples = 16384, kSampleSpacing = 64;
  if (asked >= 0) return static_cast<uint64_t>(asked);
  return std::min<uint64_t>(kDefaultSamples, (points + kSampleSpacing - 1) / kSampleSpacing);
}

void note_samples(int64_t asked, uint64_t wanted, uint64_t points, const Split& split, Report& report) {
  constexpr uint64_t kDefaultSamples = 16384, kSampleSpacing = 64;
  if (asked < 0 && wanted < kDefaultSamples)
    report.note(format("split: %s samples, not the default %s: at most one point in %llu of the run's %s",
                       group(split.sample_count).c_str(), group(kDefaultSamples).c_str(),
                       static_cast<unsigned long long>(kSampleSpacing), group(points).c_str()));
  else if (split.sample_count < wanted)
    report.note(format("split: %s samples asked, but the run has only %s points: all of them are samples",
                       group(wanted).c_str(), group(points).c_str()));
}

Outcome split_stage(const Run& run, uint32_t axis, uint32_t sample_count, Split& split, Report& report,
                    Progress& progress) {
  const uint32_t block = VOP_MAX_BLOCK_COUNT;
  const uint32_t samples = run.count < sample_count ? static_cast<uint32_t>(run.count) : sample_count;
  split.axis = axis;
  // The middle of the run's box on the axis, from the packer's statistics.
  split.value = 0.5 * (run.box_min[axis] + run.box_max[axis]);
  split.samples.assign(samples * kPointBytes, 0);
  split.lower.resize(run.count * kPointBytes);
  split.upper.resize(run.count * kPointBytes);

  std::vector<uint8_t> state(VOP_STATE_SIZE), lower(block * kPointBytes), upper(block * kPointBytes);
  int32_t rc = vop_init(state.data(), static_cast<int64_t>(run.count), samples, axis, split.value);
  if (rc != VOP_STATUS_OK) {
    report.error(format("split: vop_init returned status %d", rc));
    return Outcome::failed;
  }

  Clock::duration spent{};
  uint64_t blocks = 0;
  for (uint64_t at = 0; at < run.count; at += block, ++blocks) {
    const uint32_t n = run.count - at < block ? static_cast<uint32_t>(run.count - at) : block;
    const int64_t lower_before = state_i64(state, kLowerCount), upper_before = state_i64(state, kUpperCount);
    const auto start = Clock::now();
    rc = vop_block(state.data(), run.points.data() + at * kPointBytes, static_cast<int32_t>(n * kPointBytes), n,
                   split.samples.data(), static_cast<int32_t>(split.samples.size()), lower.data(),
                   static_cast<int32_t>(lower.size()), upper.data(), static_cast<int32_t>(upper.size()));
    spent += Clock::now() - start;
    if (rc != VOP_STATUS_OK) {
      report.error(
          format("split: vop_block returned status %d at point %llu", rc, static_cast<unsigned long long>(at)));
      return Outcome::failed;
    }
    // The counts' increase says how many records each half of this block got.
    const int64_t to_lower = state_i64(state, kLowerCount) - lower_before,
                  to_upper = state_i64(state, kUpperCount) - upper_before;
    std::memcpy(split.lower.data() + lower_before * kPointBytes, lower.data(), to_lower * kPointBytes);
    std::memcpy(split.upper.data() + upper_before * kPointBytes, upper.data(), to_upper * kPointBytes);
    if (blocks % 16 == 0) progress.update("split", static_cast<double>(at) / static_cast<double>(run.count));
  }
  split.sample_count = state_u32(state, kSamplesTaken);
  split.lower_count = static_cast<uint64_t>(state_i64(state, kLowerCount));
  split.upper_count = static_cast<uint64_t>(state_i64(state, kUpperCount));
  split.lower.resize(split.lower_count * kPointBytes);
  split.upper.resize(split.upper_count * kPointBytes);
  if (split.sample_count != samples || split.sample_count + split.lower_count + split.upper_count != run.count) {
    report.error(
        format("split: the state record accounts for %llu + %llu + %llu points of %llu",
               static_cast<unsigned long long>(split.sample_count), static_cast<unsigned long long>(split.lower_count),
               static_cast<unsigned long long>(split.upper_count), static_cast<unsigned long long>(run.count)));
    return Outcome::failed;
  }

  Row row;
  row.stage = "split (streaming)";
  row.points_in = static_cast<double>(run.count);
  row.points_out = static_cast<double>(run.count);
  row.bytes_in = row.bytes_out = static_cast<double>(run.count * kPointBytes);
  row.seconds = std::chrono::duration<double>(spent).count();
  report.rows.push_back(row);
  report.note(format("split: axis %c at %s in %s block%s: %s samples, %s lower, %s upper", "xyz"[axis],
                     number(split.value).c_str(), group(blocks).c_str(), blocks == 1 ? "" : "s",
                     group(split.sample_count).c_str(), group(split.lower_count).c_str(),
                     group(split.upper_count).c_str()));
  report.term("split");
  return Outcome::ok;
}

Outcome indexed_split_stage(const Run& run, const Split& split, IndexedSplit& indexed, Report& report,
                            Progress& progress) {
  const uint32_t block = VOP_MAX_BLOCK_COUNT;
  const uint32_t samples = static_cast<uint32_t>(split.sample_count);
  std::vector<uint8_t> state(VOP_STATE_SIZE), sample_records(samples * kPointBytes);
  std::vector<uint64_t> lower(block), upper(block);
  int32_t rc = vop_init(state.data(), static_cast<int64_t>(run.count), samples, split.axis, split.value);
  if (rc != VOP_STATUS_OK) {
    report.error(format("indexed split: vop_init returned status %d", rc));
    return Outcome::failed;
  }
  indexed.lower.indices.reserve(split.lower_count);
  indexed.upper.indices.reserve(split.upper_count);

  // Index arrays are little-endian 64-bit integers, the native form on x86-64.
  auto bytes = [](std::vector<uint64_t>& v) { return reinterpret_cast<uint8_t*>(v.data()); };
  Clock::duration spent{};
  uint64_t blocks = 0;
  for (uint64_t at = 0; at < run.count; at += block, ++blocks) {
    const uint32_t n = run.count - at < block ? static_cast<uint32_t>(run.count - at) : block;
    const int64_t lower_before = state_i64(state, kLowerCount), upper_before = state_i64(state, kUpperCount);
    const auto start = Clock::now();
    rc = vopi_block(state.data(), run.points.data(), run.points.size(), run.count, nullptr, 0, n, VOPI_MODE_SEQUENTIAL,
                    sample_records.data(), static_cast<int32_t>(sample_records.size()), bytes(lower),
                    static_cast<int32_t>(lower.size() * kIndexBytes), bytes(upper),
                    static_cast<int32_t>(upper.size() * kIndexBytes));
    spent += Clock::now() - start;
    if (rc != VOP_STATUS_OK) {
      report.error(format("indexed split: vopi_block returned status %d at point %llu", rc,
                          static_cast<unsigned long long>(at)));
      return Outcome::failed;
    }
    const uint32_t to_lower = static_cast<uint32_t>(state_i64(state, kLowerCount) - lower_before),
                   to_upper = static_cast<uint32_t>(state_i64(state, kUpperCount) - upper_before);
    indexed.lower.indices.insert(indexed.lower.indices.end(), lower.begin(), lower.begin() + to_lower);
    indexed.upper.indices.insert(indexed.upper.indices.end(), upper.begin(), upper.begin() + to_upper);
    if (to_lower) indexed.lower.sizes.push_back(to_lower);
    if (to_upper) indexed.upper.sizes.push_back(to_upper);
    if (blocks % 16 == 0) progress.update("indexed split", static_cast<double>(at) / static_cast<double>(run.count));
  }

  // The two forms make the same decisions: each index must name the very
  // record the streaming split copied to the same place of its half.
  const struct {
    const char* name;
    const std::vector<uint64_t>& indices;
    const std::vector<uint8_t>& records;
  } halves[] = {{"lower", indexed.lower.indices, split.lower}, {"upper", indexed.upper.indices, split.upper}};
  for (const auto& half : halves) {
    if (half.indices.size() * kPointBytes != half.records.size()) {
      report.error(format("indexed split: %s half has %zu indices, the streaming split %zu records", half.name,
                          half.indices.size(), half.records.size() / kPointBytes));
      return Outcome::failed;
    }
    for (size_t i = 0; i < half.indices.size(); ++i)
      if (half.indices[i] >= run.count || std::memcmp(run.points.data() + half.indices[i] * kPointBytes,
                                                      half.records.data() + i * kPointBytes, kPointBytes) != 0) {
        report.error(format("indexed split: %s entry %zu (index %llu) is not the streaming split's record", half.name,
                            i, static_cast<unsigned long long>(half.indices[i])));
        return Outcome::failed;
      }
  }
  if (sample_records != split.samples) {
    report.error("indexed split: its samples differ from the streaming split's");
    return Outcome::failed;
  }

  Row row;
  row.stage = "split (indexed)";
  row.points_in = static_cast<double>(run.count);
  // Out: the samples as records, the halves as indices.
  const uint64_t listed = indexed.lower.indices.size() + indexed.upper.indices.size();
  row.points_out = static_cast<double>(listed + samples);
  row.bytes_in = static_cast<double>(run.count * kPointBytes);
  row.bytes_out = static_cast<double>(listed * kIndexBytes + sample_records.size());
  row.seconds = std::chrono::duration<double>(spent).count();
  report.rows.push_back(row);
  report.note("indexed split: same samples and halves as the streaming split, record for record");
  return Outcome::ok;
}

}  // namespace demo
