// vorda_demo: an example host for the Vorda libraries. It walks one run of
// points through all five of them as a host application would: E57 records
// packed into raw points, the streaming and indexed splits, the quantized
// encoder, the index list codecs and the georeferencing of a sample.
//
// Exit status: 0 when every stage that could run did its work and its results
// checked out (a stage skipped for want of PROJ data is not a failure); 1 when
// a library call failed or gave a result that does not check out; 2 for a bad
// command line (an --epsg that is not a usable projected CRS, a PROJ data
// directory named that cannot serve), a missing or malformed input file, or
// an output folder that cannot be used.
#include <proj.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "parallel.hpp"
#include "stages.hpp"
#include "vorda/e57_pack.h"
#include "vorda/index32.h"
#include "vorda/index_delta.h"
#include "vorda/point_quantize.h"

#ifndef VORDA_PROJ_DATA_DIR
#define VORDA_PROJ_DATA_DIR ""
#endif
#ifndef VORDA_DEMO_VERSION
#define VORDA_DEMO_VERSION "0"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitFailed = 1, kExitUsage = 2;
// The synthetic scan's ceiling. Above demo::kStreamAboveRecords (100
// million) a run streams, in bounded memory; ten billion take some hours.
constexpr unsigned long long kMaxScan = 10000000000;

struct Options {
  std::string file, out, proj_data, save_scan;
  bool proj_data_named = false;
  demo::FileFormat format = demo::FileFormat::automatic;
  demo::ScanShape scan;
  int64_t samples = -1;  // -1: 16384, at most one point in 64
  uint32_t axis = 0;
  int32_t epsg = 32632;
  bool epsg_named = false;  // by --epsg, not the default
  bool quiet = false, json = false, help = false, version = false;
  unsigned threads = 0;  // 0: all cores
  bool stream = false;
};

bool parse_count(const std::string& text, unsigned long long limit, unsigned long long& value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value <= limit;
}

// One command-line option. `value` names its argument (null for a switch);
// `apply` takes it and returns what is wrong with it, or "".
using Option = vorda::cli::Option<Options>;

const std::vector<Option>& option_table() {
  using demo::format;
  static const std::vector<Option> table = {
      {"--format", "raw|text|e57", "how to read FILE, whatever its name or content",
       [](Options& o, const std::string& v) -> std::string {
         if (v == "raw")
           o.format = demo::FileFormat::raw;
         else if (v == "text")
           o.format = demo::FileFormat::text;
         else if (v == "e57")
           o.format = demo::FileFormat::e57;
         else
           return "--format must be raw, text or e57, not \"" + v + "\"";
         return "";
       }},
      {"--points", "N", "records of the synthetic scan, 1 .. 10000000000 (default 3000000)",
       [](Options& o, const std::string& v) -> std::string {
         unsigned long long n;
         if (!parse_count(v, kMaxScan, n) || n == 0)
           return format("--points must be a whole number from 1 to %llu, not \"%s\"", kMaxScan, v.c_str());
         o.scan.records = n;
         return "";
       }},
      {"--samples", "N",
       "level-of-detail sample points, 0 .. 32767 (default 16384, at most\none point in 64 of the run)",
       [](Options& o, const std::string& v) -> std::string {
         unsigned long long n;
         if (!parse_count(v, VOP_MAX_SAMPLE_COUNT, n))
           return "--samples must be a whole number from 0 to 32767, not \"" + v + "\"";
         o.samples = static_cast<int64_t>(n);
         return "";
       }},
      {"--axis", "x|y|z", "split axis (default x); the split value is the middle of the box",
       [](Options& o, const std::string& v) -> std::string {
         if (v != "x" && v != "y" && v != "z") return "--axis must be x, y or z, not \"" + v + "\"";
         o.axis = static_cast<uint32_t>(v[0] - 'x');
         return "";
       }},
      {"--epsg", "CODE", "projected CRS of the coordinates (default 32632, UTM zone 32N)",
       [](Options& o, const std::string& v) -> std::string {
         unsigned long long n;
         if (!parse_count(v, 2147483647, n) || n == 0) return "--epsg must be a positive EPSG code, not \"" + v + "\"";
         o.epsg = static_cast<int32_t>(n);
         o.epsg_named = true;
         return "";
       }},
      {"--proj-data", "DIR", "PROJ data directory (default: $VORDA_PROJ_DATA, else the one found\nat build time)",
       [](Options& o, const std::string& v) -> std::string {
         if (v.empty()) return "--proj-data needs a directory";
         o.proj_data = v;
         o.proj_data_named = true;
         return "";
       }},
      {"--save-scan", "FILE", "write the synthetic scan to FILE as raw E57Records, then run on that file",
       [](Options& o, const std::string& v) -> std::string {
         if (v.empty()) return "--save-scan needs a file name";
         o.save_scan = v;
         return "";
       }},
      {"--out", "DIR",
       "write the quantized records, compressed index lists, PLY files of the\nsplit, "
       "preview.png and a manifest (DIR new, empty or the demo's own)",
       [](Options& o, const std::string& v) -> std::string {
         if (v.empty()) return "--out needs a folder name";
         o.out = v;
         return "";
       }},
      {"--threads", "N",
       "worker threads, 1 .. 1024 (default 0: all cores; 1: everything on one\nthread); the output is the same for "
       "every N",
       [](Options& o, const std::string& v) -> std::string {
         std::string why;
         if (!demo::parse_threads(v.c_str(), o.threads, why)) return why;
         return "";
       }},
      {"--stream", nullptr,
       "stream the run in bounded memory, with the same output (automatic\nabove 100,000,000 records, or from a pipe)",
       [](Options& o, const std::string&) -> std::string {
         o.stream = true;
         return "";
       }},
      {"--json", nullptr, "the summary as one JSON object on stdout, and nothing else there",
       [](Options& o, const std::string&) -> std::string {
         o.json = true;
         return "";
       }},
      {"--quiet", nullptr, "no progress line",
       [](Options& o, const std::string&) -> std::string {
         o.quiet = true;
         return "";
       }},
      {"--version", nullptr, "the demo's, the libraries' interface and PROJ's versions",
       [](Options& o, const std::string&) -> std::string {
         o.version = true;
         return "";
       }},
      {"--help", nullptr, "this text (also -h)",
       [](Options& o, const std::string&) -> std::string {
         o.help = true;
         return "";
       }},
  };
  return table;
}

void usage(std::FILE* to, const char* argv0) {
  std::fprintf(to,
               "usage: %s [options] [--] [FILE]\n"
               "\n"
               "Walks one run of points through the five Vorda libraries and prints a summary per stage.\n"
               "\n"
               "  FILE                   raw 40-byte E57Records back to back, or text lines \"x y z intensity r g b\"\n"
               "                         (by the name .txt, .xyz, .csv, else by the content); - reads stdin;\n"
               "                         without FILE, a synthetic terrestrial scan\n",
               argv0);
  for (const Option& o : option_table()) {
    std::string head = o.name;
    if (o.value) head += std::string(" ") + o.value;
    std::string help = o.help;
    const std::string indent = "\n" + std::string(25, ' ');
    for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + indent.size()))
      help.replace(at, 1, indent);
    std::fprintf(to, "  %-22s %s\n", head.c_str(), help.c_str());
  }
  std::fprintf(to,
               "\n"
               "Options take their value as --name VALUE or --name=VALUE; -- ends the options.\n"
               "PROJ data found at build time: %s\n"
               "Exit status: 0 success, 1 a library stage failed, 2 bad arguments, input or output folder.\n",
               VORDA_PROJ_DATA_DIR[0] ? VORDA_PROJ_DATA_DIR : "none");
}

void print_version() {
  const PJ_INFO proj = proj_info();
  std::printf("vorda_demo %s\n", VORDA_DEMO_VERSION);
  std::printf("  VordaPointQuantizeNative  interface versions vop %d, vopi %d, vopi2 %d, voq %d\n", vop_abi_version(),
              vopi_abi_version(), vopi2_abi_version(), voq_abi_version());
  std::printf("  VordaE57PackNative        interface version voep %d\n", voep_abi_version());
  std::printf("  VordaIndexDeltaNative     interface version idd %d\n", idd_abi_version());
  std::printf("  VordaIndex32Native        interface version id32 %d\n", id32_abi_version());
  std::printf("  VordaGeoreferenceNative   over PROJ %s\n", proj.version ? proj.version : "?");
  std::printf("PROJ %s\n", proj.release ? proj.release : "?");
}

// Returns -1 to go on, else the exit status.
int parse_options(int argc, char** argv, Options& o) {
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    std::fprintf(stderr, "Try '%s --help'.\n", argv[0]);
    return kExitUsage;
  };
  if (const char* env = std::getenv("VORDA_PROJ_DATA"); env && *env) {
    o.proj_data = env;
    o.proj_data_named = true;
  } else {
    o.proj_data = VORDA_PROJ_DATA_DIR;
  }
  const std::string problem =
      vorda::cli::parse_command_line(argc, argv, option_table(), o, [&](const std::string& arg) -> std::string {
        if (!o.file.empty()) return "more than one input file: " + o.file + ", " + arg;
        o.file = arg;
        return "";
      });
  if (!problem.empty()) return fail(problem);
  if (o.help) {
    usage(stdout, argv[0]);
    return 0;
  }
  if (o.version) {
    print_version();
    return 0;
  }
  if (!o.save_scan.empty() && !o.file.empty()) return fail("--save-scan writes the synthetic scan; it takes no FILE");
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
  std::vector<uint8_t> chunk(4096 * demo::kRecordBytes);
  bool ok = true;
  while (const size_t n = scan->read(chunk.data(), 4096))
    if (std::fwrite(chunk.data(), demo::kRecordBytes, n, f) != n) ok = false;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) error = path + ": write failed: " + std::strerror(errno);
  return ok;
}

// The exit status that the worst outcome of the run calls for.
int exit_status(demo::Outcome worst) {
  switch (worst) {
    case demo::Outcome::bad_input:
      return kExitUsage;
    case demo::Outcome::failed:
      return kExitFailed;
    default:
      return 0;
  }
}

int run(int argc, char** argv) {
  const auto started = Clock::now();
  Options options;
  if (const int status = parse_options(argc, argv, options); status >= 0) return status;
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return kExitUsage;
  };

  // The arguments that need a look at the machine are checked before any
  // work, so that a long run does not end in a bad argument.
  demo::GeoOptions geo;
  geo.data_dir = options.proj_data;
  geo.data_dir_named = options.proj_data_named;
  geo.source_epsg = options.epsg;
  geo.epsg_named = options.epsg_named;
  const demo::CrsCheck crs = demo::check_crs(geo);
  if (crs.state == demo::CrsCheck::bad) return fail(crs.problem);
  if (!options.out.empty()) {
    std::string error;
    if (!demo::prepare_output(options.out, error)) return fail(error);
  }

  std::unique_ptr<demo::RecordSource> source;
  if (!options.save_scan.empty()) {
    std::string error;
    if (!save_scan(options.scan, options.save_scan, error)) return fail(error);
    options.file = options.save_scan;
    options.format = demo::FileFormat::raw;
  }
  const bool built_in = options.file.empty() || !options.save_scan.empty();
  if (options.file.empty()) {
    source = demo::synthetic_scan(options.scan);
  } else {
    std::string error;
    source = demo::open_file(options.file, options.format, error);
    if (!source) return fail(error);
  }

  // The workers start here, and the helper threads make their
  // georeferencing handles while this one packs the input.
  const demo::ThreadScope threads(options.threads);
  const bool streaming = options.stream || demo::streams_by_itself(*source);
  geo.built_in_sample = built_in && options.epsg == 32632;
  if (crs.state == demo::CrsCheck::usable) demo::prepare_georeference(geo);

  demo::Progress progress(!options.quiet);
  demo::Report report;
  demo::Run points;
  std::vector<std::string> files;

  // One pass to pack and learn the run, a second that splits, encodes and
  // writes it batch by batch; the mode only decides where the packed points
  // wait in between.
  demo::PipelineOptions pipeline;
  pipeline.spill = streaming;
  pipeline.axis = options.axis;
  pipeline.samples = options.samples;
  pipeline.out = options.out;
  pipeline.geo = geo;
  pipeline.crs = crs;
  bool input_read = false;
  const demo::Outcome outcome = demo::run_pipeline(*source, pipeline, points, files, input_read, report, progress);
  if (!source->is_file()) report.term("scan");
  progress.clear();

  const int status = exit_status(outcome);
  report.note(demo::run_note(report, std::chrono::duration<double>(Clock::now() - started).count(), streaming));
  const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();

  const std::string crs_text = crs.state == demo::CrsCheck::usable
                                   ? demo::format("EPSG:%d, %s", options.epsg, crs.name.c_str())
                                   : demo::format("EPSG:%d (not checked: no PROJ data)", options.epsg);
  if (options.json) {
    demo::Summary summary;
    summary.version = VORDA_DEMO_VERSION;
    summary.source = source.get();
    summary.run = &points;
    summary.report = &report;
    summary.epsg = options.epsg;
    summary.crs_name = crs.name;
    summary.out_dir = files.empty() ? "" : options.out;
    summary.out_files = files;
    summary.wall_ms = wall_ms;
    summary.exit_status = status;
    demo::print_json(summary);
  } else if (input_read) {
    // Bad input gets its error alone: a table of half a run would mislead.
    std::printf("input: %s; coordinates in %s\n\n", source->describe().c_str(), crs_text.c_str());
    demo::print_table(report.rows);
    std::printf("\n");
    for (const demo::Note& n : report.notes) std::printf("%s\n", n.text.c_str());
    std::printf("\n");
    demo::print_legend(report);
    std::printf("\n");
    if (!files.empty())
      std::printf("output: %s (%zu files; manifest.txt says how to read them)\n", options.out.c_str(), files.size());
    std::printf("wall time: %.1f ms, from start to finish (reading the input and writing the output included)\n",
                wall_ms);
  }
  std::fflush(stdout);
  for (const std::string& e : report.errors) std::fprintf(stderr, "%s: %s\n", argv[0], e.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A host never lets an exception (an allocation failure on a huge run) end
  // it without a word.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", argv[0]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected error\n", argv[0]);
  }
  return kExitFailed;
}
