// vorda_demo: an example host for the Vorda libraries. It walks one run of
// points through all five of them as a host application would: E57 records
// packed into raw points, the streaming and indexed splits, the quantized
// encoder, the index list codecs and the georeferencing of a sample.
//
// Exit status: 0 when every stage that could run did its work and its results
// checked out (a stage skipped for want of PROJ data is not a failure); 1 when
// a library call failed or gave a result that does not check out; 2 for a bad
// command line, a missing or malformed input file, or an output folder that
// cannot be written.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "parallel.hpp"
#include "stages.hpp"

#ifndef VORDA_DEMO_PROJ_DATA_DIR
// Used when the build passes no directory; usage() and parse_options() refer to the macro either
// way.
#define VORDA_DEMO_PROJ_DATA_DIR ""
#endif

namespace {

constexpr int kExitFailed = 1, kExitUsage = 2;
// The synthetic scan's ceiling. Above demo::kStreamAbove (100 million
// records) a run streams, in bounded memory; ten billion take some hours.
constexpr unsigned long long kMaxScan = 10000000000;


void usage(std::FILE* to, const char* argv0) {
  std::fprintf(to,
               "usage: %s [options] [FILE]\n"
               "\n"
               "Walks one run of points through the five Vorda libraries and prints a summary per stage.\n"
               "\n"
               "  FILE               raw 40-byte E57Records back to back, or text lines \"x y z intensity r g b\"\n"
               "                     (.txt and .xyz files); without FILE, a synthetic terrestrial scan\n"
               "  --format raw|text  how to read FILE, whatever its name\n"
               "  --points N         records of the synthetic scan, 1 .. 10000000000 (default 3000000)\n"
               "  --samples N        level-of-detail sample points, 0 .. 32767 (default 16384, at most\n"
               "                     one point in 64 of the run)\n"
               "  --axis x|y|z       split axis (default x); the split value is the middle of the box\n"
               "  --epsg CODE        projected CRS of the coordinates (default 32632, UTM zone 32N)\n"
               "  --proj-data DIR    PROJ data directory (default: $VORDA_PROJ_DATA, else %s)\n"
               "  --save-scan FILE   write the synthetic scan to FILE as raw E57Records, then run on that file\n"
               "  --out DIR          write the quantized records, compressed index lists and a manifest\n"
               "  --quiet            no progress line\n"
               "  --threads N        worker threads (default 0: all cores; 1: everything on one thread)\n"
               "  --stream           stream the run in bounded memory (automatic above 4 GB of input)\n"
               "  -h, --help         this text\n"
               "\n"
               "Exit status: 0 success, 1 a library stage failed, 2 bad arguments, input or output folder.\n",
               argv0, VORDA_DEMO_PROJ_DATA_DIR[0] ? VORDA_DEMO_PROJ_DATA_DIR : "none found at build time");
}

// Accepts a whole decimal number up to `limit`. `value` may be overwritten even when the result is
// false, so callers use it only after a true.
bool parse_count(const char* text, unsigned long long limit, unsigned long long& value) {
  // strtoull would take "-1" and wrap it round to a huge number, so a leading sign is refused
  // first.
  if (!text || !*text || *text == '-' || *text == '+') return false;
  char* end = nullptr;
  // strtoull reports overflow through errno but never clears it, so an old error would look like a
  // new one.
  errno = 0;
  value = std::strtoull(text, &end, 10);
  // The end test refuses a tail such as the "k" in "12k".
  return errno == 0 && *end == '\0' && value <= limit;
}

struct Options {
  std::string file, out, proj_data, save_scan;
  demo::FileFormat format = demo::FileFormat::by_extension;
  demo::ScanShape scan;
  int64_t samples = -1;  // -1: 16384, at most one point in 64
  uint32_t axis = 0;
  int32_t epsg = 32632;
  bool quiet = false;
  unsigned threads = 0;  // 0: all cores
  bool stream = false;
};

// Returns -1 to go on, else the exit status.
int parse_options(int argc, char** argv, Options& o) {
  // Prints the reason and hands back the usage status, so that every refusal can be a single
  // return statement.
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    std::fprintf(stderr, "Try '%s --help'.\n", argv[0]);
    return kExitUsage;
  };
  // The environment goes before the directory set at build time, and an empty variable counts as
  // unset. --proj-data is read later and overrides both.
  if (const char* env = std::getenv("VORDA_PROJ_DATA"); env && *env)
    o.proj_data = env;
  else
    o.proj_data = VORDA_DEMO_PROJ_DATA_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Only a look ahead: the next argument is consumed further down, once the option is known to
    // take a value.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long long n = 0;
    if (arg == "-h" || arg == "--help") {
      usage(stdout, argv[0]);
      return 0;
    } else if (arg == "--quiet") {
      o.quiet = true;
      continue;
    } else if (arg == "--stream") {
      o.stream = true;
      continue;
    } else if (arg.size() > 1 && arg[0] == '-') {
      static const char* const with_value[] = {"--format", "--points", "--samples",   "--axis",
                                               "--epsg",   "--proj-data", "--save-scan", "--out",
                                               "--threads"};
      bool known = false;
      for (const char* name : with_value) known = known || arg == name;
      // Checked before the missing value, so a misspelt option at the end of the line is reported
      // as unknown and not as lacking a value.
      if (!known) return fail("unknown option " + arg);
      if (!value) return fail("option " + arg + " needs a value");
      // The value is taken whatever it looks like, even when it starts with "-".
      ++i;
      if (arg == "--format") {
        if (std::strcmp(value, "raw") == 0)
          o.format = demo::FileFormat::raw;
        else if (std::strcmp(value, "text") == 0)
          o.format = demo::FileFormat::text;
        else
          return fail(std::string("--format must be raw or text, not \"") + value + "\"");
      } else if (arg == "--points") {
        // parse_count() lets 0 through, so options that need at least 1 test for it themselves.
        if (!parse_count(value, kMaxScan, n) || n == 0)
          return fail(demo::format("--points must be a whole number from 1 to %llu, not \"%s\"", kMaxScan, value));
        o.scan.records = n;
      } else if (arg == "--samples") {
        if (!parse_count(value, 32767, n))
          return fail(std::string("--samples must be a whole number from 0 to 32767, not \"") + value + "\"");
        o.samples = static_cast<int64_t>(n);
      } else if (arg == "--axis") {
        const std::string a = value;
        if (a != "x" && a != "y" && a != "z") return fail("--axis must be x, y or z, not \"" + a + "\"");
        // The letters follow one another, so x, y and z become 0, 1 and 2.
        o.axis = static_cast<uint32_t>(a[0] - 'x');
      } else if (arg == "--epsg") {
        if (!parse_count(value, 2147483647, n) || n == 0)
          return fail(std::string("--epsg must be a positive EPSG code, not \"") + value + "\"");
        o.epsg = static_cast<int32_t>(n);
      } else if (arg == "--proj-data") {
        o.proj_data = value;
      } else if (arg == "--save-scan") {
        if (!*value) return fail("--save-scan needs a file name");
        o.save_scan = value;
      } else if (std::string why; arg == "--threads" && !demo::parse_threads(value, o.threads, why)) {
        // parse_threads() runs inside the condition and is handed o.threads, so this branch holds
        // only the refusal. A good value falls on to the --out test, which does not match.
        return fail(why);
      } else if (arg == "--out") {
        if (!*value) return fail("--out needs a folder name");
        o.out = value;
      }
    } else {
      // Also reached by a lone "-", which is taken as a file name because options need at least
      // two characters.
      if (!o.file.empty()) return fail("more than one input file: " + o.file + ", " + arg);
      o.file = arg;
    }
  }
  // Tested after the loop because the option and the file may come in either order.
  if (!o.save_scan.empty() && !o.file.empty()) return fail("--save-scan writes the synthetic scan; it takes no FILE");
  // A value that is no exit status, since 0 already means that --help was served and the program
  // should stop.
  return -1;
}

// Writes the whole synthetic scan to `path` as raw E57Records.
bool save_scan(const demo::ScanShape& shape, const std::string& path, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  auto scan = demo::synthetic_scan(shape);
  // The scan goes through a buffer of 4096 records, 163840 bytes, so its length does not affect
  // the memory used here.
  std::vector<uint8_t> chunk(4096 * demo::kRecordBytes);
  bool ok = true;
  // The source returns 0 at its end, which stops the loop. A short write is remembered and
  // reported after the file is closed.
  while (const size_t n = scan->read(chunk.data(), 4096))
    if (std::fwrite(chunk.data(), demo::kRecordBytes, n, f) != n) ok = false;
  // Buffered records may only be written out at this point, so a full disk can show up here for
  // the first time.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) error = path + ": write failed: " + std::strerror(errno);
  return ok;
}

// The exit status that the worst outcome of the run calls for.
int exit_status(demo::Outcome worst) {
  switch (worst) {
    case demo::Outcome::bad_input: return kExitUsage;
    case demo::Outcome::failed: return kExitFailed;
    // Covers ok and skipped alike: a skipped stage does not make the run fail.
    default: return 0;
  }
}

int run(int argc, char** argv) {
  Options options;
  // Zero stops here as well, which is how --help ends without running anything.
  if (const int status = parse_options(argc, argv, options); status >= 0) return status;

  std::unique_ptr<demo::RecordSource> source;
  if (!options.save_scan.empty()) {
    std::string error;
    if (!save_scan(options.scan, options.save_scan, error)) {
      std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
      return kExitUsage;
    }
    options.file = options.save_scan;
    // Forces the raw format, because the name is the user's choice: a scan saved as "scan.txt"
    // would otherwise be read back as text.
    options.format = demo::FileFormat::raw;
  }
  // A saved scan has just been put into options.file, so an empty file name alone would no longer
  // show that the points are synthetic.
  const bool built_in = options.file.empty() || !options.save_scan.empty();
  if (options.file.empty()) {
    source = demo::synthetic_scan(options.scan);
  } else {
    std::string error;
    source = demo::open_file(options.file, options.format, error);
    if (!source) {
      std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
      return kExitUsage;
    }
  }

  // Has to be a named object to last until run() returns; an unnamed temporary would be destroyed
  // at the end of this line.
  const demo::ThreadScope threads(options.threads);
  const auto started = std::chrono::steady_clock::now();
  // Asking for --stream is enough by itself; otherwise the size of the input decides.
  const bool streaming =
      options.stream || demo::input_bytes(options.file, options.scan.records) > demo::kStreamAbove;
  demo::StreamOptions stream;  // what the streaming mode needs of the options
  stream.axis = options.axis;
  stream.samples = options.samples;
  stream.out = options.out;
  stream.geo.data_dir = options.proj_data;
  stream.geo.source_epsg = options.epsg;
  // The synthetic points are vouched for only in the default system, so --epsg 32633 turns this
  // off even without an input file.
  stream.geo.built_in_sample = built_in && options.epsg == 32632;
  demo::prepare_georeference(stream.geo);

  demo::Progress progress(!options.quiet);
  demo::Report report;
  demo::Run points;
  demo::Split split;
  demo::IndexedSplit indexed;
  std::vector<demo::Quantized> sets;
  std::vector<demo::Compressed> compressed;
  // The outcome that decides the exit status. It is changed only through `record`, so each stage's
  // result has to pass through there.
  demo::Outcome worst = demo::Outcome::ok;
  auto record = [&](demo::Outcome o) {
    // bad_input outranks failed, and failed outranks ok, whatever order they arrive in. A skipped
    // stage is not noted, so the run can still exit with 0 and write its output.
    if (o == demo::Outcome::bad_input || (o == demo::Outcome::failed && worst != demo::Outcome::bad_input)) worst = o;
    // True means that later stages may go on; a skipped stage does not block them.
    return o == demo::Outcome::ok || o == demo::Outcome::skipped;
  };

  // Each stage needs the one before it, except the georeferencing, which
  // needs only the split's sample.
  if (streaming) record(demo::stream_run(*source, stream, report, progress));
  // In streaming mode this is false at once, which also turns off all the in-memory stages below.
  bool ok = !streaming && record(demo::e57_stage(*source, points, report, progress));
  // Asked for after the reading, since a text source counts its points and lines as it goes and
  // would report zeros before.
  std::string input_line = source->describe();
  // Needs the packed count, so it follows the packing stage. The default rounds up: 100 points
  // give 2 samples, while 3000000 would give 46875 and are held to 16384.
  const uint64_t samples = options.samples >= 0 ? static_cast<uint64_t>(options.samples)
                                                : std::min<uint64_t>(16384, (points.count + 63) / 64);
  if (ok)
    ok = record(demo::split_stage(points, options.axis, static_cast<uint32_t>(samples), split, report, progress));
  if (ok) ok = record(demo::indexed_split_stage(points, split, indexed, report, progress));
  if (ok) {
    // From here on the results are recorded but do not gate one another: a failure in quantizing
    // still lets the index lists and the georeferencing run and report.
    record(demo::quantize_stage(points, split, sets, report, progress));
    record(demo::index_stage(indexed, compressed, report, progress));
    demo::GeoOptions geo;
    geo.data_dir = options.proj_data;
    geo.source_epsg = options.epsg;
    geo.built_in_sample = built_in && options.epsg == 32632;
    record(demo::georeference_stage(split, geo, report, progress));
    record(demo::georeference_run_stage(points, geo, report, progress));
  }
  // Wipes the progress line first, so the table does not start on top of it.
  progress.clear();
  report.note(demo::run_note(report, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                             streaming));

  // Bad input gets its error alone: a table of half a run would mislead.
  if (worst != demo::Outcome::bad_input) {
    std::printf("input: %s\n\n", input_line.c_str());
    demo::print_table(report.rows);
    std::printf("\n");
    for (const std::string& n : report.notes) std::printf("%s\n", n.c_str());
  }
  // stdout may be buffered while stderr is not; the flush keeps the errors below the table when
  // both go to the same place.
  std::fflush(stdout);
  for (const std::string& e : report.errors) std::fprintf(stderr, "%s: %s\n", argv[0], e.c_str());

  // Nothing is written here after a failure or bad input, but a skipped stage does not prevent it.
  if (!options.out.empty() && worst == demo::Outcome::ok) {
    std::string error;
    // The streaming run was given the folder in stream.out, so only the in-memory results are
    // written here.
    if (!streaming && !demo::write_output(options.out, sets, compressed, points, split, error)) {
      std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
      return kExitUsage;
    }
    std::printf("output: %s (manifest.txt lists the files)\n", options.out.c_str());
  }
  return exit_status(worst);
}

}  // namespace

int main(int argc, char** argv) {
  // A host never lets an exception (an allocation failure on a huge run) end
  // it without a word.
  try {
    // Every handler below falls through to the failure status at the end.
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler must come first to be reached. It
    // prints fixed text and builds no string, as memory has just run out.
    std::fprintf(stderr, "%s: out of memory\n", argv[0]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected error\n", argv[0]);
  }
  return kExitFailed;
}
