// idd_encode and idd_decode on lists of 16,384 indices, each beside the same
// run's baselines: a plain unchecked loop that writes or reads fixed-width
// deltas of the same form (the speed of the format with no checks), memcpy
// of the raw 32-bit list, and the StreamVByte delta codec.
#include <benchmark/benchmark.h>
#include <streamvbyte.h>
#include <streamvbytedelta.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vorda/index_delta.h"

namespace {

// Raising this, or a pattern's max_gap, can overflow list32: the largest possible index is (count
// - 1) * max_gap, now 16383 * 262144 = 4294705152, just under 2^32.
constexpr uint32_t count = 16384;

// The width must agree with the form idd_encode chooses for these gaps, because plain_decode reads
// the encoder's own stream using this value.
struct Pattern {
  const char* name;
  uint32_t max_gap;  // gaps uniform in 1 .. max_gap (the 1-or-2 pattern: 2)
  uint32_t width;    // form the encoder picks
};

// Each gap is stored as gap - 1, so gaps up to 200 need at most 199 and fit one byte, and 60000
// becomes 59999 and fits two. Width 0 stores nothing, 8 means one bit a gap rather than eight
// bytes, and 4 holds whole 32-bit indices instead of gaps.
const Pattern patterns[] = {
    {"gaps_1", 1, 0},           {"gaps_1_or_2", 2, 8},          {"gaps_1_200", 200, 1},
    {"gaps_1_60000", 60000, 2}, {"gaps_1_2pow18", 1u << 18, 4},
};

// One pattern's inputs and outputs, shared by its seven benchmarks. The encoded streams are filled
// once by make, so the decode cases work even when a filter leaves the encode cases out.
struct Data {
  std::vector<uint8_t> list;     // 64-bit little-endian indices
  std::vector<uint32_t> list32;  // the same as 32-bit integers
  std::vector<uint8_t> stream;   // idd stream
  std::vector<uint8_t> out;      // decoded 64-bit list
  std::vector<uint8_t> plain;    // fixed-width deltas
  std::vector<uint8_t> svb;      // StreamVByte delta stream
  std::vector<uint32_t> out32;
  // The bytes really used in stream, whose size() is only its capacity; the decoder has to be
  // given this length.
  uint32_t stream_bytes = 0;
  size_t svb_bytes = 0;
};

// Builds the list in both integer widths from a fixed seed, so each run measures the same data,
// then encodes it with both codecs.
Data make(const Pattern& p) {
  Data d;
  std::mt19937 rng(42);
  std::uniform_int_distribution<uint32_t> gap(1, p.max_gap);
  d.list32.resize(count);
  d.list.resize(8 * count);
  uint64_t v = 0;
  for (uint32_t k = 0; k < count; ++k) {
    // The first index stays 0 and only later ones add a gap. As gaps are at least 1 the list is
    // strictly increasing, which lets gap - 1 never go below zero.
    if (k) v += gap(rng);
    d.list32[k] = static_cast<uint32_t>(v);
    std::memcpy(d.list.data() + 8 * k, &v, 8);
  }
  // Room for the widest form: 8 bytes ahead of the payload, then 4 bytes for each of the count - 1
  // later indices.
  d.stream.resize(8 + 4 * (count - 1));
  d.out.resize(8 * count);
  d.plain.resize(4 * count);
  d.svb.resize(streamvbyte_max_compressedbytes(count));
  d.out32.resize(count);
  idd_encode(d.list.data(), 8 * count, count, d.stream.data(), static_cast<int64_t>(d.stream.size()), &d.stream_bytes);
  // The last argument is the value before the first index; svb_decode has to pass the same 0 to
  // get the list back.
  d.svb_bytes = streamvbyte_delta_encode(d.list32.data(), count, d.svb.data(), 0);
  return d;
}

// Goes through memcpy because a byte pointer need not be aligned for a 64-bit load; compilers turn
// it into a plain move.
inline uint64_t get64(const uint8_t* p, uint32_t k) {
  uint64_t v;
  std::memcpy(&v, p + 8 * k, 8);
  return v;
}
inline void put64(uint8_t* p, uint32_t k, uint64_t v) { std::memcpy(p + 8 * k, &v, 8); }

// The format with no checks: the deltas of a known form written as they are.
void plain_encode(const uint8_t* list, uint32_t width, uint8_t* out) {
  switch (width) {
    case 0: {  // nothing to write: the least is to read the list once
      uint64_t acc = 0;
      // Any gap other than 1 would leave bits in acc. Handing acc to DoNotOptimize keeps the
      // compiler from dropping the loop.
      for (uint32_t k = 1; k < count; ++k) acc |= get64(list, k) - get64(list, k - 1) - 1;
      benchmark::DoNotOptimize(acc);
      break;
    }
    case 8:
      for (uint32_t g = 0; g < count - 1; g += 8) {
        uint32_t byte = 0;
        // The second condition stops the last group early: 16383 gaps make 2047 full bytes and one
        // that holds 7 bits.
        for (uint32_t b = 0; b < 8 && g + b < count - 1; ++b)
          byte |= static_cast<uint32_t>(get64(list, g + b + 1) - get64(list, g + b) - 1) << b;
        out[g / 8] = static_cast<uint8_t>(byte);
      }
      break;
    case 1:
      for (uint32_t k = 1; k < count; ++k) out[k - 1] = static_cast<uint8_t>(get64(list, k) - get64(list, k - 1) - 1);
      break;
    case 2:
      for (uint32_t k = 1; k < count; ++k) {
        const uint16_t d = static_cast<uint16_t>(get64(list, k) - get64(list, k - 1) - 1);
        std::memcpy(out + 2 * (k - 1), &d, 2);
      }
      break;
    default:
      for (uint32_t k = 1; k < count; ++k) {
        // Stores the index itself, so decoding this form needs no running sum.
        const uint32_t v = static_cast<uint32_t>(get64(list, k));
        std::memcpy(out + 4 * (k - 1), &v, 4);
      }
      break;
  }
}

// Rebuilds the list from the payload alone, with first supplied by the caller. Forms 8, 1 and 2
// depend on the previous index at each step; forms 0 and 4 do not.
void plain_decode(const uint8_t* in, uint32_t width, uint32_t first, uint8_t* out) {
  uint64_t prev = first;
  put64(out, 0, prev);
  switch (width) {
    case 0:
      for (uint32_t k = 1; k < count; ++k) put64(out, k, uint64_t{first} + k);
      break;
    case 8:
      for (uint32_t k = 1; k < count; ++k) {
        // Bits are taken lowest first, as plain_encode places them: for k = 11 the gap is in byte
        // 1, bit 2, and a set bit means a gap of 2.
        prev += 1 + ((in[(k - 1) / 8] >> ((k - 1) % 8)) & 1);
        put64(out, k, prev);
      }
      break;
    case 1:
      for (uint32_t k = 1; k < count; ++k) {
        prev += 1 + in[k - 1];
        put64(out, k, prev);
      }
      break;
    case 2:
      for (uint32_t k = 1; k < count; ++k) {
        uint16_t d;
        std::memcpy(&d, in + 2 * (k - 1), 2);
        prev += 1 + d;
        put64(out, k, prev);
      }
      break;
    default:
      for (uint32_t k = 1; k < count; ++k) {
        uint32_t v;
        std::memcpy(&v, in + 4 * (k - 1), 4);
        put64(out, k, v);
      }
      break;
  }
}

void finish(benchmark::State& state, double bytes_per_index) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  state.counters["bytes_per_index"] = bytes_per_index;
}

// Registers the seven cases under "what/pattern" names, which main later uses to look up the
// times, so a renamed case must be renamed there too.
void register_pattern(const Pattern& p) {
  static std::vector<Data*> keep;
  Data* d = new Data(make(p));  // lives for the whole run
  // The lambdas hold only the raw pointer and run after this function has returned; the static
  // list keeps the data reachable until exit.
  keep.push_back(d);
  const std::string n = p.name;
  const uint32_t first = d->list32[0];
  benchmark::RegisterBenchmark(("idd_encode/" + n).c_str(), [d](benchmark::State& s) {
    for (auto _ : s) {
      // A local length leaves d->stream_bytes untouched while the other cases depend on it.
      uint32_t w = 0;
      benchmark::DoNotOptimize(
          idd_encode(d->list.data(), 8 * count, count, d->stream.data(), static_cast<int64_t>(d->stream.size()), &w));
      benchmark::ClobberMemory();
    }
    finish(s, d->stream_bytes / double(count));
  });
  benchmark::RegisterBenchmark(("plain_encode/" + n).c_str(), [d, p](benchmark::State& s) {
    for (auto _ : s) {
      plain_encode(d->list.data(), p.width, d->plain.data());
      benchmark::ClobberMemory();
    }
    finish(s, d->stream_bytes / double(count));
  });
  benchmark::RegisterBenchmark(("svb_encode/" + n).c_str(), [d](benchmark::State& s) {
    for (auto _ : s) {
      benchmark::DoNotOptimize(streamvbyte_delta_encode(d->list32.data(), count, d->svb.data(), 0));
      benchmark::ClobberMemory();
    }
    finish(s, d->svb_bytes / double(count));
  });
  benchmark::RegisterBenchmark(("memcpy32/" + n).c_str(), [d](benchmark::State& s) {
    for (auto _ : s) {
      std::memcpy(d->out32.data(), d->list32.data(), 4 * count);
      benchmark::ClobberMemory();
    }
    finish(s, 4.0);
  });
  benchmark::RegisterBenchmark(("idd_decode/" + n).c_str(), [d](benchmark::State& s) {
    for (auto _ : s) {
      uint32_t c = 0;
      benchmark::DoNotOptimize(
          idd_decode(d->stream.data(), d->stream_bytes, d->out.data(), static_cast<int64_t>(d->out.size()), &c));
      benchmark::ClobberMemory();
    }
    finish(s, d->stream_bytes / double(count));
  });
  benchmark::RegisterBenchmark(("plain_decode/" + n).c_str(), [d, p, first](benchmark::State& s) {
    for (auto _ : s) {
      // Skips the 8 bytes before the payload and decodes what idd_encode wrote, so both decoders
      // read the same bytes.
      plain_decode(d->stream.data() + 8, p.width, first, d->out.data());
      benchmark::ClobberMemory();
    }
    finish(s, d->stream_bytes / double(count));
  });
  benchmark::RegisterBenchmark(("svb_decode/" + n).c_str(), [d](benchmark::State& s) {
    for (auto _ : s) {
      benchmark::DoNotOptimize(streamvbyte_delta_decode(d->svb.data(), d->out32.data(), count, 0));
      benchmark::ClobberMemory();
    }
    finish(s, d->svb_bytes / double(count));
  });
}

// Keeps each benchmark's time per call so the ratios can be printed at the
// end of the same run. With --benchmark_repetitions the fastest repetition
// counts: on a shared machine it is the one least disturbed.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  std::map<std::string, double> bytes;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Aggregate rows must stay out: a standard deviation, for one, would be smaller than the
      // times and win as the fastest.
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const std::string name = r.run_name.str();
      const double t = r.GetAdjustedRealTime();  // in the default unit, ns
      const auto old = ns.find(name);
      if (old == ns.end() || t < old->second) ns[name] = t;
      const auto it = r.counters.find("bytes_per_index");
      if (it != r.counters.end()) bytes[name] = it->second;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The data of all patterns is built here, before the arguments are parsed, so a filter shortens
  // the measuring but not this set-up.
  for (const Pattern& p : patterns) register_pattern(p);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);

  std::printf("\n%-14s %6s %6s | %9s %9s %6s | %9s %9s %6s | %8s %8s %8s | %8s\n", "pattern", "B/idx", "svbB",
              "enc Mi/s", "plain", "ratio", "dec Mi/s", "plain", "ratio", "svb enc", "svb dec", "memcpy", "targets");
  for (const Pattern& p : patterns) {
    const std::string n = p.name;
    // Gives 0 for a case that did not run; the code below tests for it before dividing.
    auto t = [&](const char* what) {
      const auto it = rec.ns.find(std::string(what) + "/" + n);
      return it == rec.ns.end() ? 0.0 : it->second;
    };
    // Indices per nanosecond times 1000 is millions per second: 16384 indices in 8192 ns give
    // 2000.
    auto rate = [&](double ns_per_call) { return ns_per_call > 0 ? count / ns_per_call * 1e3 : 0.0; };
    const double e = t("idd_encode"), pe = t("plain_encode"), dd = t("idd_decode"), pd = t("plain_decode");
    if (e == 0 && dd == 0) continue;  // filtered out
    // Time over time, so above 1 means slower than the plain loop.
    const double re = pe > 0 ? e / pe : 0, rd = pd > 0 ? dd / pd : 0;
    std::printf("%-14s %6.3f %6.3f | %9.0f %9.0f %6.2f | %9.0f %9.0f %6.2f | %8.0f %8.0f %8.0f | %s %s\n", p.name,
                rec.bytes["idd_encode/" + n], rec.bytes["svb_encode/" + n], rate(e), rate(pe), re, rate(dd), rate(pd),
                rd, rate(t("svb_encode")), rate(t("svb_decode")), rate(t("memcpy32")),
                re <= 1.3 ? "enc ok" : "enc MISSED", rd <= 2.0 ? "dec ok" : "dec MISSED");
  }
  std::printf(
      "rates in millions of indices per second; ratio = idd time / plain fixed-width loop time "
      "(targets: encode <= 1.3, decode <= 2.0)\n");
  return 0;
}
