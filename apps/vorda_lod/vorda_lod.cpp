// vorda_lod: turns a scan of any size into a level-of-detail tile set, a tree
// of splits whose nodes hold quantized records and the record numbers of
// their points (docs/tileset.md).
//
// Exit status: 0 when the tile set is written; 1 when a library call failed or
// its result did not check out; 2 for a bad command line, a missing or
// malformed input file, or an output or spill folder that cannot be used.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_line.hpp"
#include "http_server.hpp"
#include "inputs.hpp"
#include "lod_build.hpp"
#include "output_folder.hpp"
#include "tileset_json.hpp"
#include "vorda/georeference.h"

#ifndef VORDA_PROJ_DATA_DIR
// Fallback for builds that do not define the macro. parse_options uses it where VORDA_PROJ_DATA is
// unset or empty, and --proj-data replaces it in turn.
#define VORDA_PROJ_DATA_DIR ""
#endif
#ifndef VORDA_LOD_VERSION
// Printed by --version and also handed to tileset_json, so it ends up with the manifest's writer
// as the generator's version.
#define VORDA_LOD_VERSION "0"
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kExitFailed = 1, kExitUsage = 2;
// EPSG:4326 is WGS 84; open_crs makes it the target of the transforms it creates.
constexpr int32_t kWgs84 = 4326;
constexpr int32_t kTextBytes = 2048;
// Points along each edge of the box carried to longitude and latitude: a
// projected box's edges bend on the globe.
constexpr int kEdgeSamples = 16;

// What the command line asks for. The setters in option_table fill it, and parse_options checks
// the rules that span several options. An epsg of 0 means that --epsg was not given, which is why
// the option itself refuses 0.
struct Options {
  std::vector<std::string> inputs;
  std::string out, proj_data;
  bool proj_data_named = false;
  lodapp::Format format = lodapp::Format::automatic;
  lod::Options build;
  int32_t epsg = 0;
  bool json = false, quiet = false, help = false, version = false;
};

// Reads a whole decimal number in lo .. hi, both included. A leading sign is refused first because
// strtoull accepts one and wraps it: "-18446744073709551615" would come back as 1. errno is
// cleared beforehand since strtoull sets it on overflow but does not reset it, and the test of
// *end rejects trailing text such as "12k". On failure value may already be overwritten, so
// callers use it only after true.
bool parse_count(const std::string& text, unsigned long long lo, unsigned long long hi, unsigned long long& value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= lo && value <= hi;
}

using Option = vorda::cli::Option<Options>;

// The one list that both the parser and usage work from, so a new option needs an entry here and
// nothing in usage. Each setter stores its value and returns an empty string, or returns the
// message that parse_options prints. A null value name marks an option without a value. The table
// is built on the first call and lives until the program ends.
const std::vector<Option>& option_table() {
  static const std::vector<Option> table = {
      {"--out", "DIR", "the tile set's folder (required): new, empty, or written by vorda_lod before",
       [](Options& o, const std::string& v) {
         o.out = v;
         return v.empty() ? std::string("--out needs a folder name") : std::string();
       }},
      {"--format", "raw|text|e57|las", "how to read every INPUT, whatever its name or content",
       [](Options& o, const std::string& v) {
         if (v == "raw")
           o.format = lodapp::Format::raw;
         else if (v == "text")
           o.format = lodapp::Format::text;
         else if (v == "e57")
           o.format = lodapp::Format::e57;
         else if (v == "las")
           o.format = lodapp::Format::las;
         else
           return "--format must be raw, text, e57 or las, not \"" + v + "\"";
         return std::string();
       }},
      {"--sample", "N", "sample points an inner node keeps, 1 .. 32767 (default 16384)",
       [](Options& o, const std::string& v) {
         unsigned long long n;
         if (!parse_count(v, 1, 32767, n)) return "--sample must be a whole number from 1 to 32767, not \"" + v + "\"";
         o.build.sample = static_cast<uint32_t>(n);
         return std::string();
       }},
      {"--leaf", "N", "a node of at most N points is a leaf, N >= --sample (default 32768)",
       [](Options& o, const std::string& v) {
         unsigned long long n;
         if (!parse_count(v, 1, 1ull << 32, n))
           return "--leaf must be a whole number from 1 to 4294967296, not \"" + v + "\"";
         // The comparison with --sample has to wait for parse_options: the two options may come in
         // either order, and either may be left at its default.
         o.build.leaf = n;
         return std::string();
       }},
      {"--memory", "MB", "memory the build may hold, 16 .. 1048576 MB (default 1024); the rest spills to $TMPDIR",
       [](Options& o, const std::string& v) {
         unsigned long long n;
         if (!parse_count(v, 16, 1ull << 20, n))
           return "--memory must be a whole number from 16 to 1048576, not \"" + v + "\"";
         // Megabytes of 2^20 bytes to bytes: 16 becomes 16,777,216. The upper limit of 2^20 MB
         // gives 2^40, far from overflowing 64 bits.
         o.build.memory = n << 20;
         return std::string();
       }},
      {"--threads", "N", "worker threads, 1 .. 1024 (default: every core); the output is the same for any N",
       [](Options& o, const std::string& v) {
         unsigned long long n;
         if (!parse_count(v, 1, 1024, n)) return "--threads must be a whole number from 1 to 1024, not \"" + v + "\"";
         o.build.threads = static_cast<unsigned>(n);
         return std::string();
       }},
      {"--epsg", "CODE", "the CRS of the coordinates (default: the one a LAS input names, else none)",
       [](Options& o, const std::string& v) {
         unsigned long long n;
         if (!parse_count(v, 1, 2147483647, n)) return "--epsg must be a positive EPSG code, not \"" + v + "\"";
         // The upper limit checked above is the largest int32_t, so the cast loses nothing.
         o.epsg = static_cast<int32_t>(n);
         return std::string();
       }},
      {"--proj-data", "DIR", "PROJ data directory (default: $VORDA_PROJ_DATA, else the one found at build time)",
       [](Options& o, const std::string& v) {
         o.proj_data = v;
         o.proj_data_named = true;
         return v.empty() ? std::string("--proj-data needs a directory") : std::string();
       }},
      {"--json", nullptr, "the summary as one JSON object on stdout, and nothing else there",
       [](Options& o, const std::string&) {
         o.json = true;
         return std::string();
       }},
      {"--quiet", nullptr, "no progress line",
       [](Options& o, const std::string&) {
         o.quiet = true;
         return std::string();
       }},
      {"--version", nullptr, "the tool's version",
       [](Options& o, const std::string&) {
         o.version = true;
         return std::string();
       }},
      {"--help", nullptr, "this text (also -h)",
       [](Options& o, const std::string&) {
         o.help = true;
         return std::string();
       }},
  };
  return table;
}

void usage(std::FILE* to, const char* argv0) {
  std::fprintf(
      to,
      "usage: %s [options] INPUT... --out DIR\n"
      "       %s serve DIR [--port P] [--bind ADDR] [--viewer DIR]   (the tile set and the viewer over HTTP)\n\n"
      "Builds a level-of-detail tile set (DIR/tileset.json, points.bin, ids.bin; docs/tileset.md) from\n"
      "E57 and LAS files, raw 40-byte E57Records or text lines \"x y z intensity r g b\" (by --format,\n"
      "else by the content; - reads stdin); several inputs make one cloud.\n\n",
      argv0, argv0);
  // The setters are not called here; only the name, value name and help text of each entry are
  // printed. "--out DIR" is padded to 24 columns so the help texts line up.
  for (const Option& o : option_table()) {
    std::string head = o.name;
    if (o.value) head += std::string(" ") + o.value;
    std::fprintf(to, "  %-24s %s\n", head.c_str(), o.help);
  }
  std::fprintf(to,
               "\nOptions take their value as --name VALUE or --name=VALUE; -- ends the options.\n"
               "Exit status: 0 success, 1 a library call failed, 2 bad arguments, input or output folder.\n");
}

// Returns -1 when the run should go on, else the exit status to end with: 0 after --help or
// --version, 2 after a bad command line. Callers must therefore test for >= 0, not for nonzero.
int parse_options(int argc, char** argv, Options& o) {
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", argv[0], why.c_str(), argv[0]);
    return kExitUsage;
  };
  // The environment is read before the command line so that --proj-data, parsed later, overwrites
  // it.
  if (const char* env = std::getenv("VORDA_PROJ_DATA"); env && *env) {
    o.proj_data = env;
    o.proj_data_named = true;
  } else {
    o.proj_data = VORDA_PROJ_DATA_DIR;
  }
  const std::string problem =
      vorda::cli::parse_command_line(argc, argv, option_table(), o, [&](const std::string& arg) -> std::string {
        // An argument that is no option is kept as an input, in the order given; the empty string
        // returned means it was accepted.
        o.inputs.push_back(arg);
        return "";
      });
  if (!problem.empty()) return fail(problem);
  // Help and version come before the checks for required arguments, so "vorda_lod --help" works
  // without an input or --out.
  if (o.help) {
    usage(stdout, argv[0]);
    return 0;
  }
  if (o.version) {
    std::printf("vorda_lod %s\n", VORDA_LOD_VERSION);
    return 0;
  }
  if (o.inputs.empty()) return fail("no INPUT file");
  if (o.out.empty()) return fail("--out DIR is required");
  if (o.build.leaf < o.build.sample) return fail("--leaf must be at least --sample");
  return -1;
}

// Lets unique_ptr release the C handle, so every early return in open_crs and run destroys it.
// unique_ptr does not call the deleter for a null pointer.
struct TransformCloser {
  void operator()(Transform* t) const { vg_destroy(t); }
};
using Handle = std::unique_ptr<Transform, TransformCloser>;

// The CRS and a handle to longitude and latitude; error set when the code or
// the PROJ data cannot serve.
Handle open_crs(const Options& o, int32_t epsg, lodapp::Crs& crs, std::string& error) {
  if (o.proj_data.empty()) {
    error = "--epsg needs PROJ data: name a directory with --proj-data DIR or VORDA_PROJ_DATA";
    return nullptr;
  }
  char text[kTextBytes] = "";
  Transform* raw = nullptr;
  if (!vg_create(o.proj_data.c_str(), epsg, kWgs84, &raw, text, sizeof text)) {
    error = "EPSG:" + std::to_string(epsg) + ": " + text;
    return nullptr;
  }
  // Takes ownership at once, before anything else can return. crs is written only from here on, so
  // a failed call leaves it as the caller set it.
  Handle handle(raw);
  char name[kTextBytes] = "";
  vg_crs_info(handle.get(), 0, nullptr, nullptr, nullptr, nullptr, name, sizeof name);
  crs.epsg = epsg;
  crs.name = name;
  return handle;
}

// The cloud's extent in longitude and latitude: the box's edges carried over
// point by point. Not known when any of them is refused.
void extent(Transform* handle, const lod::Box& box, lodapp::Crs& crs) {
  // One height serves for all samples, the middle of the box, because the extent is only wanted in
  // longitude and latitude.
  const double z = 0.5 * (box.lo[2] + box.hi[2]);
  // The first sample replaces the zeros in Crs instead of being compared with them; otherwise a
  // cloud between 8 and 9 degrees east would get a west of 0.
  bool first = true;
  // Edges 0 and 1 run along x at the lowest and highest y, edges 2 and 3 along y at the lowest and
  // highest x. With both ends included that is 17 points an edge, 68 in all, the corners twice.
  // For x from 100 to 300, i = 4 gives f = 0.25 and x = 150.
  for (int edge = 0; edge < 4; ++edge)
    for (int i = 0; i <= kEdgeSamples; ++i) {
      const double f = static_cast<double>(i) / kEdgeSamples;
      const double x = edge < 2 ? box.lo[0] + f * (box.hi[0] - box.lo[0]) : (edge == 2 ? box.lo[0] : box.hi[0]);
      const double y = edge < 2 ? (edge == 0 ? box.lo[1] : box.hi[1]) : box.lo[1] + f * (box.hi[1] - box.lo[1]);
      double lon, lat, h;
      char text[kTextBytes];
      // Returning here can leave west, south, east and north covering only part of the outline.
      // wgs84 is still false then, so those four must not be used without testing it.
      if (!vg_transform_xyz(handle, x, y, z, &lon, &lat, &h, text, sizeof text)) return;
      crs.west = first ? lon : std::min(crs.west, lon);
      crs.east = first ? lon : std::max(crs.east, lon);
      crs.south = first ? lat : std::min(crs.south, lat);
      crs.north = first ? lat : std::max(crs.north, lat);
      first = false;
    }
  crs.wgs84 = true;
}

// A one-line progress display on stderr, drawn by its own thread.
class ProgressLine {
 public:
  // Draws only when stderr is a terminal, so logs and pipes get no carriage returns. The thread
  // starts in the body, after every member is initialised, since draw uses the mutex, the
  // condition variable and stop_. The Progress is held by reference and must outlive this object.
  ProgressLine(bool enabled, const lod::Progress& p) : enabled_(enabled && isatty(STDERR_FILENO)), p_(p) {
    if (enabled_) thread_ = std::thread([this] { draw(); });
  }
  ~ProgressLine() { stop(); }
  // Ends the thread and wipes the line. Clearing enabled_ at the end makes a second call do
  // nothing, so run can stop the display early and the destructor can still call this on every
  // other path.
  void stop() {
    if (!enabled_) return;
    {
      // stop_ is set under the mutex so the change cannot fall between the thread's test of it and
      // its going to sleep, which would lose the wake-up and delay the join until the next
      // timeout.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Safe to read without the lock because the thread has been joined. Blanks overwrite the
    // progress text, and the last carriage return puts the next message at the start of the line.
    if (shown_) std::fprintf(stderr, "\r%-72s\r", "");
    enabled_ = false;
  }

 private:
  void draw() {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns false on a timeout, which draws a line, and true once stop_ is set, which
    // ends the loop. A build that finishes within the first 250 ms draws nothing, and shown_ stays
    // false.
    while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; })) {
      if (p_.phase == 0)
        std::fprintf(stderr, "\rvorda_lod: reading  %5.1f %%  %llu points", 100 * p_.input_fraction.load(),
                     static_cast<unsigned long long>(p_.read_points.load()));
      else
        std::fprintf(stderr, "\rvorda_lod: building %5.1f %%  of %llu points          ",
                     p_.total_points ? 100.0 * p_.placed_points / p_.total_points : 0.0,
                     static_cast<unsigned long long>(p_.total_points.load()));
      shown_ = true;
    }
  }
  bool enabled_;
  const lod::Progress& p_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false, shown_ = false;
};

uint64_t peak_memory() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in units of 1024 bytes.
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// write may take only part of the text, so the loop goes on from where it stopped. A call
// interrupted by a signal is repeated; a return of 0 counts as failure, since retrying it could
// loop forever. Empty text succeeds without a call.
bool write_text(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t put = write(fd, text.data() + at, text.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += static_cast<size_t>(put);
  }
  return true;
}

std::string json_text(const std::string& s) {
  std::string o = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    // The cast matters where char is signed: bytes from 0x80 up would be negative and be taken for
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(c));
      o += esc;
      continue;
    }
    o += c;
  }
  return o + "\"";
}

// Checks the command line, the inputs and the CRS before it opens the output folder, so a mistake
// in those leaves the folder alone. Then it builds the two binary files, writes the manifest from
// the result, and commits last.
int run(int argc, char** argv) {
  const auto started = Clock::now();
  Options o;
  if (const int status = parse_options(argc, argv, o); status >= 0) return status;
  auto fail = [&](int status, const std::string& why) {
    // With --json a failure also gives one object on stdout; the plain message goes to stderr in
    // either case.
    if (o.json) std::printf("{\"exit_status\": %d, \"error\": %s}\n", status, json_text(why).c_str());
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return status;
  };

  std::string error;
  lodapp::InputFacts facts;
  auto input = lodapp::open_inputs(o.inputs, o.format, facts, error);
  if (!input) return fail(kExitUsage, error);
  lodapp::Crs crs;
  Handle handle;
  // --epsg takes precedence over the code an input names. A code asked for explicitly must work,
  // so failing to open it ends the run.
  if (o.epsg) {
    handle = open_crs(o, o.epsg, crs, error);
    if (!handle) return fail(kExitUsage, error);
  } else if (facts.epsg) {
    // The CRS an input names is kept even where PROJ cannot serve it; it
    // then has no name and the extent in degrees is not known.
    handle = open_crs(o, facts.epsg, crs, error);
    if (!handle) crs.epsg = facts.epsg;
  }
  lodapp::OutputFolder folder;
  if (!folder.open(o.out, error)) return fail(kExitUsage, error);
  const int points_fd = folder.create(lodapp::kPoints, error);
  if (points_fd < 0) return fail(kExitUsage, error);
  const int ids_fd = folder.create(lodapp::kIds, error);
  if (ids_fd < 0) {
    // The descriptors are plain integers that nothing closes on return.
    close(points_fd);
    return fail(kExitUsage, error);
  }

  // Declared before the line that reads it, so it is destroyed after the drawing thread has ended,
  // also when build throws.
  lod::Progress progress;
  ProgressLine line(!o.quiet, progress);
  const lod::Result r = lod::build(*input, o.build, points_fd, ids_fd, &progress);
  // Stopped before any result or error is printed, so that the progress text does not mix with it.
  line.stop();
  const bool closed = close(points_fd) == 0 && close(ids_fd) == 0;
  if (r.kind != lod::Result::ok) return fail(r.kind == lod::Result::library_failed ? kExitFailed : kExitUsage, r.error);
  if (!closed) return fail(kExitUsage, o.out + ": write failed: " + std::strerror(errno));

  // Without points there is no box to carry over, and without a handle nothing to carry it with;
  // wgs84 then stays false.
  if (handle && r.points) extent(handle.get(), r.box, crs);
  const std::string manifest = lodapp::tileset_json(r, crs, VORDA_LOD_VERSION);
  const int manifest_fd = folder.create(lodapp::kTileset, error);
  if (manifest_fd < 0) return fail(kExitUsage, error);
  const bool written = write_text(manifest_fd, manifest);
  // close stands first in the condition so the descriptor is released even when writing failed.
  // Its own result counts too, because some file systems report a write error only then.
  if (close(manifest_fd) != 0 || !written)
    return fail(kExitUsage, o.out + "/" + lodapp::kTileset + ": write failed: " + std::strerror(errno));
  // Reached only when all three files have been written and closed without error; every failure
  // above returns before it.
  if (!folder.commit(error)) return fail(kExitUsage, error);

  // Covers the whole run, including opening the inputs and writing the manifest, so the points per
  // second printed below are lower than the build step alone would give.
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  const uint64_t peak = peak_memory();
  if (o.json) {
    std::printf(
        "{\"exit_status\": 0, \"out\": %s, \"records\": %llu, \"points\": %llu, \"skipped\": %llu, \"nodes\": %zu, "
        "\"depth\": %u, \"bytes\": {\"points\": %llu, \"ids\": %llu, \"tileset\": %zu}, \"max_error\": %.9g, "
        "\"wall_seconds\": %.6f, \"read_seconds\": %.6f, \"build_seconds\": %.6f, \"points_per_second\": %.0f, "
        "\"peak_memory_bytes\": %llu}\n",
        json_text(o.out).c_str(), static_cast<unsigned long long>(r.records), static_cast<unsigned long long>(r.points),
        static_cast<unsigned long long>(r.skipped), r.nodes.size(), r.depth,
        static_cast<unsigned long long>(r.points_bytes), static_cast<unsigned long long>(r.ids_bytes), manifest.size(),
        r.max_error, wall, r.read_seconds, r.build_seconds, wall > 0 ? static_cast<double>(r.points) / wall : 0.0,
        static_cast<unsigned long long>(peak));
  } else {
    std::printf("%s: %llu points (%llu records, %llu skipped) in %zu nodes, %u levels below the root\n", o.out.c_str(),
                static_cast<unsigned long long>(r.points), static_cast<unsigned long long>(r.records),
                static_cast<unsigned long long>(r.skipped), r.nodes.size(), r.depth);
    std::printf("points.bin %llu bytes, ids.bin %llu bytes; largest reconstruction error %.6f\n",
                static_cast<unsigned long long>(r.points_bytes), static_cast<unsigned long long>(r.ids_bytes),
                r.max_error);
    std::printf("wall time %.3f s (%.2f M points/s), peak memory %.0f MB\n", wall,
                wall > 0 ? static_cast<double>(r.points) / wall / 1e6 : 0.0, static_cast<double>(peak) / (1 << 20));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // "vorda_lod serve DIR ...": the tile set and the viewer over HTTP.
  if (argc > 1 && std::strcmp(argv[1], "serve") == 0) return vorda::serve::serve_main(argc - 2, argv + 2, argv[0]);
  try {
    // Exceptions from the standard library, such as a failed allocation, end as a message and
    // status 1 instead of terminating the process.
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return kExitFailed;
  }
}
