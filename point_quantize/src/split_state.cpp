/*
 * Converts the 64-byte split record between little-endian bytes and a struct, computes where
 * samples fall in a run, and creates and checks records. A run begins with start_state; a stored
 * one resumes through load_state, and must pass state_ok before walk advances it. Both start_state
 * and state_ok rely on sample_position, so the schedule a record carries can be recomputed from
 * its counts.
 */
#include "split_state.hpp"

#include "raw_point.hpp"

namespace vorda::split {

SplitState load_state(const unsigned char* p) {
  SplitState s;
  // Decoding tests nothing: a stored value of 2^63 or more turns negative here, and state_ok
  // rejects it.
  s.total = static_cast<int64_t>(load_le64(p + 0));
  s.processed = static_cast<int64_t>(load_le64(p + 8));
  s.next_sample = load_le64(p + 16);
  s.lower_count = static_cast<int64_t>(load_le64(p + 24));
  s.upper_count = static_cast<int64_t>(load_le64(p + 32));
  s.sample_count = load_le32(p + 40);
  s.samples_taken = load_le32(p + 44);
  s.axis = load_le32(p + 48);
  s.reserved = load_le32(p + 52);
  s.split_bits = load_le64(p + 56);
  return s;
}

void store_state(unsigned char* p, const SplitState& s) {
  store_le64(p + 0, static_cast<uint64_t>(s.total));
  store_le64(p + 8, static_cast<uint64_t>(s.processed));
  store_le64(p + 16, s.next_sample);
  store_le64(p + 24, static_cast<uint64_t>(s.lower_count));
  store_le64(p + 32, static_cast<uint64_t>(s.upper_count));
  store_le32(p + 40, s.sample_count);
  store_le32(p + 44, s.samples_taken);
  store_le32(p + 48, s.axis);
  store_le32(p + 52, s.reserved);
  store_le64(p + 56, s.split_bits);
}

uint64_t sample_position(uint64_t n, uint32_t s, uint32_t t) {
  // N = q·2S + r, so N·(2t+1)/(2S) = q·(2t+1) + r·(2t+1)/(2S). With r < 2S and
  // 2t+1 < 2S, both below 65535, the second product stays under 2^32, and the
  // first is at most N.
  const uint64_t two_s = 2 * static_cast<uint64_t>(s);
  const uint64_t q = n / two_s;
  const uint64_t r = n % two_s;
  const uint64_t odd = 2 * static_cast<uint64_t>(t) + 1;
  // For n = 10, s = 3: q = 1 and r = 4, so t = 0, 1, 2 give 1, 5 and 8.
  return q * odd + (r * odd) / two_s;
}

SplitState start_state(int64_t n, uint32_t s, uint32_t axis, uint64_t split_bits) {
  SplitState st;
  st.total = n;
  st.processed = 0;
  // With s = 0 this yields kNoSample before any division by 2S.
  st.next_sample = next_sample_after(static_cast<uint64_t>(n), s, 0);
  st.lower_count = 0;
  st.upper_count = 0;
  st.sample_count = s;
  st.samples_taken = 0;
  st.axis = axis;
  st.reserved = 0;
  st.split_bits = split_bits;
  return st;
}

bool state_ok(const SplitState& s) {
  if (s.sample_count > kMaxSampleCount || s.total < 0) return false;
  if (s.total < static_cast<int64_t>(s.sample_count)) return false;
  if (s.axis > 2) return false;
  if (s.reserved != 0) return false;
  if (s.processed < 0 || s.processed > s.total) return false;
  // With sample_count 0 this forces samples_taken to 0, so sample_position below never divides by
  // zero.
  if (s.samples_taken > s.sample_count) return false;
  if (static_cast<int64_t>(s.samples_taken) > s.processed) return false;
  // lower + upper + taken = processed, tested without a sum that could wrap.
  if (s.lower_count < 0 || s.upper_count < 0) return false;
  const int64_t halves = s.processed - static_cast<int64_t>(s.samples_taken);
  // The first test keeps the subtraction non-negative.
  if (s.lower_count > halves || s.upper_count != halves - s.lower_count) return false;
  const auto n = static_cast<uint64_t>(s.total);
  const auto processed = static_cast<uint64_t>(s.processed);
  if (s.samples_taken > 0 && sample_position(n, s.sample_count, s.samples_taken - 1) >= processed) return false;
  if (s.samples_taken == s.sample_count) return s.next_sample == kNoSample;
  // With total 10, sample_count 3 and one sample taken, processed must be 2 to 5; walk needs this
  // so that next_sample - start cannot wrap.
  return s.next_sample == sample_position(n, s.sample_count, s.samples_taken) && s.next_sample >= processed;
}

}  // namespace vorda::split
