// Stage: the level-of-detail sample carried from its projected CRS to WGS 84
// longitude and latitude, one point a call, with the EGM96 geoid undulation
// at each. The handle is made on this thread and used only here.
//
// What counts as a failure: a bad --epsg (unknown, or not a projected CRS)
// or a PROJ data directory named on the command line that cannot serve is a
// bad argument, found by check_crs before any work. No PROJ data found at
// build time or a missing EGM96 grid is a property of the machine, so the
// stage reports why and is skipped. Points refused for lying outside the
// CRS's area of use are counted; when all are, the input is not in that CRS.
// Any other refusal is a failure of the library's own work.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "parallel.hpp"
#include "stages.hpp"
#include "vorda/georeference.h"

namespace demo {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kWgs84 = 4326;
// Room for any text of the library: a fixed message and PROJ's, a CRS or
// operation name (the library cuts a longer one to the buffer).
constexpr int32_t kTextBytes = 2048;

struct HandleCloser {
  void operator()(Transform* t) const { vg_destroy(t); }
};

const char* kind_name(int32_t kind) {
  switch (kind) {
    case VG_CRS_GEOGRAPHIC:
      return "a geographic CRS (longitude and latitude)";
    case VG_CRS_GEOCENTRIC:
      return "a geocentric CRS (X, Y, Z from the Earth's centre)";
    default:
      return "not a projected CRS";
  }
}

}  // namespace

CrsCheck check_crs(const GeoOptions& options) {
  CrsCheck check;
  const std::string& dir = options.data_dir;
  // Where the directory came from, for the messages.
  const std::string whose = options.data_dir_named ? "the PROJ data directory \"" + dir + "\""
                                                   : "the PROJ data directory found at build time, \"" + dir + "\",";
  struct stat info;
  if (dir.empty() || stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      stat((dir + "/proj.db").c_str(), &info) != 0) {
    if (dir.empty())
      check.problem = "no PROJ data directory (name one with --proj-data DIR or VORDA_PROJ_DATA)";
    else if (stat(dir.c_str(), &info) != 0)
      check.problem = format("%s: %s", whose.c_str(), std::strerror(errno));
    else if (!S_ISDIR(info.st_mode))
      check.problem = whose + " is not a folder";
    else
      check.problem = whose + " holds no proj.db";
    // Only a directory the user named is a bad argument; the build's own
    // guess missing on this machine just leaves the stage out.
    check.state = options.data_dir_named ? CrsCheck::bad : CrsCheck::no_data;
    return check;
  }

  char error[kTextBytes];
  Transform* raw = nullptr;
  if (!vg_create(dir.c_str(), options.source_epsg, kWgs84, &raw, error, sizeof error)) {
    check.state = CrsCheck::bad;
    check.problem = format("--epsg %d: %s", options.source_epsg, error);
    return check;
  }
  std::unique_ptr<Transform, HandleCloser> handle(raw);
  int32_t kind = 0;
  char name[kTextBytes] = "";
  vg_crs_info(handle.get(), 0, &kind, nullptr, nullptr, check.area, name, sizeof name);
  check.name = name;
  if (kind != VG_CRS_PROJECTED) {
    // The points are eastings and northings in metres (the quantizer's
    // steps, the split value, the preview's scale); the stage carries them to
    // WGS 84 longitude and latitude itself.
    check.state = CrsCheck::bad;
    check.problem = format(
        "--epsg %d (%s) is %s; the points' coordinates must be in a projected CRS (easting and "
        "northing, such as EPSG:32632, UTM zone 32N), which the demo carries to WGS 84 itself",
        options.source_epsg, name, kind_name(kind));
    return check;
  }
  check.state = CrsCheck::usable;
  return check;
}

Outcome georeference_stage(const Split& split, const GeoOptions& options, const CrsCheck& crs, Report& report,
                           Progress& progress) {
  Row row;
  row.stage = "georeference";
  char error[kTextBytes];
  Transform* raw = nullptr;
  if (crs.state != CrsCheck::usable) {
    row.result = "skipped";
    report.rows.push_back(row);
    report.note(format("georeference: skipped: %s", crs.problem.c_str()));
    return Outcome::skipped;
  }
  if (!vg_create(options.data_dir.c_str(), options.source_epsg, kWgs84, &raw, error, sizeof error)) {
    // It was made a moment ago, in check_crs.
    report.error(format("georeference: EPSG:%d -> EPSG:%d: %s", options.source_epsg, kWgs84, error));
    row.result = "FAILED";
    report.rows.push_back(row);
    return Outcome::failed;
  }
  std::unique_ptr<Transform, HandleCloser> handle(raw);

  uint64_t transformed = 0, refused = 0, undulations = 0;
  double n_min = INFINITY, n_max = -INFINITY;
  std::string first_refusal, grid_problem;
  std::vector<std::string> examples;
  Clock::duration spent{};
  for (uint64_t i = 0; i < split.sample_count; ++i) {
    double p[3];
    std::memcpy(p, split.samples.data() + i * kPointBytes, sizeof p);
    double lon, lat, h;
    auto start = Clock::now();
    const int32_t ok = vg_transform_xyz(handle.get(), p[0], p[1], p[2], &lon, &lat, &h, error, sizeof error);
    spent += Clock::now() - start;
    if (!ok) {
      if (!is_data_refusal(error) || options.built_in_sample) {
        report.error(format("georeference: sample point %llu (%s %s %s): %s", static_cast<unsigned long long>(i),
                            number(p[0]).c_str(), number(p[1]).c_str(), number(p[2]).c_str(), error));
        row.result = "FAILED";
        report.rows.push_back(row);
        return Outcome::failed;
      }
      if (refused++ == 0) first_refusal = format("sample point %llu: %s", static_cast<unsigned long long>(i), error);
      continue;
    }
    ++transformed;
    if (!grid_problem.empty()) continue;
    double n;
    start = Clock::now();
    const int32_t got = vg_egm96_undulation(handle.get(), lon, lat, &n, error, sizeof error);
    spent += Clock::now() - start;
    if (!got) {
      if (std::strncmp(error, "Required EGM96 grid is unavailable", 34) != 0) {
        report.error(format("georeference: EGM96 at %.8f %.8f: %s", lon, lat, error));
        row.result = "FAILED";
        report.rows.push_back(row);
        return Outcome::failed;
      }
      grid_problem = error;  // the machine lacks the grid: stop asking
      continue;
    }
    ++undulations;
    n_min = std::fmin(n_min, n);
    n_max = std::fmax(n_max, n);
    if (examples.size() < 3 && i % (split.sample_count / 3 + 1) == 0)
      examples.push_back(
          format("  %12.3f %13.3f %9.3f  %13.8f %12.8f %8.3f %9.3f", p[0], p[1], p[2], lon, lat, n, h - n));
    if (i % 1024 == 0)
      progress.update("georeference", static_cast<double>(i) / static_cast<double>(split.sample_count));
  }

  char name[kTextBytes] = "";
  double accuracy = -1;
  vg_operation_info(handle.get(), name, sizeof name, &accuracy);
  row.points_in = static_cast<double>(split.sample_count);
  row.points_out = static_cast<double>(transformed);
  row.seconds = std::chrono::duration<double>(spent).count();
  // "partial" only when some points went through. None at all means the
  // points are not in this CRS: the command line's fault when it named the
  // CRS; with the default CRS the file's coordinates are simply in another
  // frame (an E57 scan in its own frame, say), and the stage does not apply.
  const bool none = refused > 0 && transformed == 0;
  row.result = !none ? (refused == 0 ? "ok" : "partial") : options.epsg_named ? "refused" : "skipped";
  report.rows.push_back(row);
  if (none && !options.epsg_named) {
    report.note(
        format("georeference: skipped: none of the %s sample points lies in the area of use of EPSG:%d, the "
               "default CRS; name the input's CRS with --epsg to georeference it",
               group(refused).c_str(), options.source_epsg));
    return Outcome::ok;
  }
  if (none) {
    report.error(
        format("georeference: none of the %s sample points lies in the area of use of EPSG:%d (%s: "
               "longitude %s .. %s, latitude %s .. %s); is --epsg the CRS of the input? First: %s",
               group(refused).c_str(), options.source_epsg, crs.name.c_str(), number(crs.area[0], 2).c_str(),
               number(crs.area[2], 2).c_str(), number(crs.area[1], 2).c_str(), number(crs.area[3], 2).c_str(),
               first_refusal.c_str()));
    return Outcome::bad_input;
  }
  report.note(format("georeference: EPSG:%d -> EPSG:%d by \"%s\"%s", options.source_epsg, kWgs84, name,
                     accuracy >= 0 ? format(", accuracy %.3f m", accuracy).c_str() : ""));
  if (refused)
    report.note(format("georeference: %s of %s points refused; first: %s", group(refused).c_str(),
                       group(split.sample_count).c_str(), first_refusal.c_str()));
  if (!grid_problem.empty())
    report.note(format("georeference: no EGM96 undulation: %s", grid_problem.c_str()));
  else if (undulations)
    report.note(format("georeference: EGM96 geoid undulation %.3f .. %.3f m over %s point%s", n_min, n_max,
                       group(undulations).c_str(), undulations == 1 ? "" : "s"));
  if (!examples.empty()) {
    report.note(format("  %12s %13s %9s  %13s %12s %8s %9s", "easting", "northing", "h", "longitude", "latitude",
                       "geoid N", "h - N"),
                true);
    for (const std::string& e : examples) report.note(e, true);
  }
  return Outcome::ok;
}

}  // namespace demo
