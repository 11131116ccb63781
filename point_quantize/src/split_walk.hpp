// The one walk over run positions that every split form uses.
//
// A form differs only in how the i-th position of a call maps to a record and
// a key (Run), and in what it writes for a sample or a half member (Out). The
// schedule, the tie rule and the state update live here alone, so the forms
// cannot drift apart.
#pragma once

#include <cstdint>

#include "raw_point.hpp"
#include "split_rule.hpp"
#include "split_state.hpp"

namespace vorda::split {

// How far ahead of the record in hand a contiguous run is prefetched: the
// hardware prefetcher alone left a large in-memory run's counting pass short
// of the read bandwidth (bench_split's vop_memory rows show it).
inline constexpr uintptr_t kPrefetchAhead = 2048;

// Run positions map to consecutive records: record i of `first`, key first_key + i.
struct ContiguousRun {
  static constexpr bool kContiguous = true;
  const unsigned char* first;
  uint64_t first_key;
  const unsigned char* record(uint64_t i) const { return first + kRawPointSize * i; }
  uint64_t key(uint64_t i) const { return first_key + i; }
  // A hint only: a prefetch never faults and never counts as an access, so
  // the address (formed as an integer) may lie past the run.
  void prefetch(uint64_t i) const {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(first) +
                                                     static_cast<uintptr_t>(kRawPointSize) * i + kPrefetchAhead));
  }
};

// Run positions map through a u64 list: key = list[i], record key - base.
struct ListedRun {
  static constexpr bool kContiguous = false;
  const unsigned char* points;
  const unsigned char* keys;
  uint64_t base;
  uint64_t key(uint64_t i) const { return load_le64(keys + kIndexSize * i); }
  const unsigned char* record(uint64_t i) const { return points + kRawPointSize * (key(i) - base); }
  void prefetch(uint64_t) const {}
};

// An Out names where a sample goes and how a half member is written: it
// gives the two half bases (lower, upper) and the bytes per entry, and the
// walk keeps one write cursor per half, choosing between them with a select
// rather than a branch. put_stretch writes n consecutive positions of a
// contiguous run that all go to one half, as the n puts would.

// Samples and halves copied as records.
struct RecordOut {
  static constexpr int64_t kStride = kRawPointSize;
  unsigned char* samples;
  unsigned char* lower;
  unsigned char* upper;
  void sample(uint32_t t, const unsigned char* rec) const { copy_record(samples + kRawPointSize * t, rec); }
  static void put(unsigned char* dst, const unsigned char* rec, uint64_t) { copy_record(dst, rec); }
  // Record by record: a single library copy of the stretch was faster
  // with some placements of the buffers and much slower with others.
  static void put_stretch(unsigned char* dst, const unsigned char* rec, uint64_t n, uint64_t) {
    for (uint64_t j = 0; j < n; ++j) copy_record(dst + kRawPointSize * j, rec + kRawPointSize * j);
  }
};

// Samples copied as records, halves written as u64 keys.
struct KeyOut {
  static constexpr int64_t kStride = kIndexSize;
  unsigned char* samples;
  unsigned char* lower;
  unsigned char* upper;
  void sample(uint32_t t, const unsigned char* rec) const { copy_record(samples + kRawPointSize * t, rec); }
  static void put(unsigned char* dst, const unsigned char*, uint64_t key) { store_le64(dst, key); }
  static void put_stretch(unsigned char* dst, const unsigned char*, uint64_t n, uint64_t key) {
    for (uint64_t j = 0; j < n; ++j) store_le64(dst + kIndexSize * j, key + j);
  }
};

// First pass of an in-memory split: only count the halves. The cursors then
// count entries (a stride of 1 from null) and are never dereferenced.
struct CountOut {
  static constexpr int64_t kStride = 1;
  unsigned char* lower = nullptr;
  unsigned char* upper = nullptr;
  void sample(uint32_t, const unsigned char*) const {}
  static void put(unsigned char*, const unsigned char*, uint64_t) {}
  static void put_stretch(unsigned char*, const unsigned char*, uint64_t, uint64_t) {}
};

// A listed run whose indices are not yet range-tested, for a pass that writes
// nothing: an index at or above `limit` is noted in *bad and read as record
// 0 instead, so the pass never reads outside the array (limit must be at
// least 1) and its caller can refuse the call before any write.
struct CheckedListedRun {
  static constexpr bool kContiguous = false;
  const unsigned char* points;
  const unsigned char* keys;
  uint64_t limit;
  bool* bad;
  uint64_t key(uint64_t i) const { return load_le64(keys + kIndexSize * i); }
  const unsigned char* record(uint64_t i) const {
    uint64_t k = key(i);
    if (k >= limit) [[unlikely]] {
      *bad = true;
      k = 0;
    }
    return points + kRawPointSize * k;
  }
  void prefetch(uint64_t) const {}
};

// Walks `count` run positions from st.processed. The caller has validated
// everything: st passes state_ok, the run has count positions left, every
// record the Run names lies in its array, and the outputs hold S samples and
// count entries per half.
template <class Run, class Out>
void walk(SplitState& st, uint32_t count, const Run run, const Out out) {
  const auto n = static_cast<uint64_t>(st.total);
  const uint64_t start = static_cast<uint64_t>(st.processed);
  const int64_t axis_offset = kAxisStride * st.axis;
  const double split = std::bit_cast<double>(st.split_bits);
  const int64_t lower0 = st.lower_count;
  const int64_t upper0 = st.upper_count;
  // One write cursor per half; the entries a call gave each half follow
  // from how far its cursor moved.
  const uintptr_t lower_base = reinterpret_cast<uintptr_t>(out.lower);
  const uintptr_t upper_base = reinterpret_cast<uintptr_t>(out.upper);
  constexpr auto stride = static_cast<uintptr_t>(Out::kStride);
  uintptr_t to_lower = lower_base;
  uintptr_t to_upper = upper_base;

  // One position by the rule. Only a tie needs the counts, so they are
  // derived from the cursors then rather than kept in two more registers on
  // every point. The destination and the cursor steps come from a mask: the
  // comparison is close to random on scan data, and left to itself the
  // compiler turns any choice between the cursors back into a branch.
  const auto one = [&](uint64_t p) {
    const unsigned char* rec = run.record(p);
    run.prefetch(p);
    const double v = load_le_double(rec + axis_offset);
    const bool up = goes_upper(v, split, [&] {
      return lower0 + static_cast<int64_t>((to_lower - lower_base) / stride) >
             upper0 + static_cast<int64_t>((to_upper - upper_base) / stride);
    });
    const uintptr_t mask = uintptr_t{0} - up;
    const uintptr_t dst = to_lower ^ ((to_lower ^ to_upper) & mask);
    Out::put(reinterpret_cast<unsigned char*>(dst), rec, run.key(p));
    to_lower += stride & ~mask;
    to_upper += stride & mask;
  };
  // The sides of the N positions from p (contiguous runs).
  const auto sides_at = [&]<uint32_t N>(uint64_t p) {
    double v[N];
    for (uint32_t j = 0; j < N; ++j) v[j] = load_le_double(run.record(p + j) + axis_offset);
    return sides_of<N>(v, split);
  };
  // Stretches are looked for before every chunk of positions; 512 keeps the
  // look below a percent of a mixed run's time and still finds the
  // stretches of scan-ordered data, which run for thousands of positions.
  constexpr uint32_t group = 8;
  constexpr uint64_t chunk = 512;

  // A 64-bit position lets the compiler step the record addresses; from a
  // 32-bit one, which might wrap, it rebuilt them by multiplying on every
  // point.
  uint64_t i = 0;
  while (i < count) {
    if (start + i == st.next_sample) {
      out.sample(st.samples_taken, run.record(i));
      ++st.samples_taken;
      st.next_sample = next_sample_after(n, st.sample_count, st.samples_taken);
      ++i;
      continue;
    }
    // next_sample is at or after this position (or none is due), so the
    // stretch up to it holds no sample and needs no per-point test.
    uint64_t stop = count;
    if (st.next_sample - start < count) stop = st.next_sample - start;
    if constexpr (Run::kContiguous) {
      // Before every chunk, one look at the next sixteen positions: if they
      // all go one way without a tie, the stretch is followed eight
      // positions at a time and moved whole, as scan-ordered data gives;
      // otherwise the chunk goes point by point with no test in between.
      while (i < stop) {
        if (stop - i >= 2 * group) {
          const Sides a = sides_at.template operator()<group>(i);
          const Sides b = sides_at.template operator()<group>(i + group);
          constexpr uint32_t all = (1u << group) - 1;
          if (!a.tie && !b.tie && a.upper == b.upper && (a.upper == 0 || a.upper == all)) {
            const bool up = a.upper != 0;
            uint64_t end = i + 2 * group;
            while (stop - end >= group) {
              const Sides g = sides_at.template operator()<group>(end);
              if (g.tie || g.upper != a.upper) break;
              end += group;
            }
            // (Two plain branches: a reference to either cursor would keep
            // both in memory for the whole walk.)
            const uintptr_t bytes = stride * (end - i);
            if (up) {
              Out::put_stretch(reinterpret_cast<unsigned char*>(to_upper), run.record(i), end - i, run.key(i));
              to_upper += bytes;
            } else {
              Out::put_stretch(reinterpret_cast<unsigned char*>(to_lower), run.record(i), end - i, run.key(i));
              to_lower += bytes;
            }
            i = end;
            continue;
          }
        }
        const uint64_t chunk_end = stop - i > chunk ? i + chunk : stop;
        for (; i < chunk_end; ++i) one(i);
      }
    } else {
      for (; i < stop; ++i) one(i);
    }
  }
  st.lower_count = lower0 + static_cast<int64_t>((to_lower - lower_base) / stride);
  st.upper_count = upper0 + static_cast<int64_t>((to_upper - upper_base) / stride);
  st.processed += count;
}

// The in-memory form makes two passes over the run and needs no scratch
// memory: count_halves, then place_halves. Keeping every write in the second
// pass lets a listed form fold its index test into the first and so read its
// list twice rather than three times.

// The first pass: counts the halves (and, through a CheckedListedRun, tests
// the indices), writing nothing. Returns the finished record.
template <class CountRun>
SplitState count_halves(const SplitState& fresh, uint32_t n, const CountRun& count_run) {
  SplitState counted = fresh;
  walk(counted, n, count_run, CountOut{});
  return counted;
}

// The second pass, given the first pass's finished record: its running
// counts evolve exactly as the first's did; it takes the samples and places
// the lower half from the start of `halves` and the upper half right behind it.
template <class Out, class PlaceRun>
void place_halves(const SplitState& fresh, const SplitState& counted, uint32_t n, const PlaceRun& place_run,
                  unsigned char* samples, unsigned char* halves) {
  SplitState placed = fresh;
  walk(placed, n, place_run, Out{samples, halves, halves + Out::kStride * counted.lower_count});
}

// Both passes over a run that needs no test; returns the finished record.
template <class Out, class Run>
SplitState split_in_memory(const SplitState& fresh, uint32_t n, const Run& run, unsigned char* samples,
                           unsigned char* halves) {
  const SplitState counted = count_halves(fresh, n, run);
  place_halves<Out>(fresh, counted, n, run, samples, halves);
  return counted;
}

}  // namespace vorda::split
