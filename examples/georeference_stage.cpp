// Stage: the level-of-detail sample carried from its projected CRS to WGS 84
// longitude and latitude, one point a call, with the EGM96 geoid undulation
// at each. The handle is made on this thread and used only here.
//
// What counts as a failure: a handle that cannot be made (no PROJ data, an
// unknown CRS) or a missing EGM96 grid is a property of the machine or the
// command line, so the stage reports why and is skipped. Points refused for
// lying outside the CRS's area of use are counted. Any other refusal is a
// failure of the library's own work.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "stages.hpp"
#include "vorda/georeference.h"

namespace demo {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kWgs84 = 4326;

// Refusals that say the point, not the library, is at fault.
bool is_data_refusal(const char* error) {
  static const char* const texts[] = {"Input is outside the source CRS area of use",
                                      "Output is outside the target CRS area of use",
                                      "Geographic coordinate outside longitude/latitude domain"};
  for (const char* t : texts)
    if (std::strncmp(error, t, std::strlen(t)) == 0) return true;
  return false;
}

struct HandleCloser {
  void operator()(Transform* t) const { vg_destroy(t); }
};

}  // namespace

Outcome georeference_stage(const Split& split, const GeoOptions& options, Report& report, Progress& progress) {
  Row row;
  row.stage = "georeference";
  char error[512];
  Transform* raw = nullptr;
  if (options.data_dir.empty() ||
      !vg_create(options.data_dir.c_str(), options.source_epsg, kWgs84, &raw, error, sizeof error)) {
    // The library says what PROJ said; the host adds the likely cause.
    struct stat info;
    const bool has_db = !options.data_dir.empty() && stat((options.data_dir + "/proj.db").c_str(), &info) == 0;
    report.note(format("georeference: skipped: EPSG:%d -> EPSG:%d on \"%s\": %s%s", options.source_epsg, kWgs84,
                       options.data_dir.c_str(), options.data_dir.empty() ? "no PROJ data directory" : error,
                       has_db ? "" : " (no proj.db there; name one with --proj-data DIR or VORDA_PROJ_DATA)"));
    row.result = "skipped";
    report.rows.push_back(row);
    return Outcome::skipped;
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
        report.error(format("georeference: sample point %llu (%.3f %.3f %.3f): %s", static_cast<unsigned long long>(i),
                            p[0], p[1], p[2], error));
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
      examples.push_back(format("  %12.3f %13.3f %9.3f  %13.8f %12.8f %8.3f %9.3f", p[0], p[1], p[2], lon, lat, n, h - n));
    if (i % 1024 == 0)
      progress.update("georeference", static_cast<double>(i) / static_cast<double>(split.sample_count));
  }

  char name[256] = "";
  double accuracy = -1;
  vg_operation_info(handle.get(), name, sizeof name, &accuracy);
  row.points_in = static_cast<double>(split.sample_count);
  row.points_out = static_cast<double>(transformed);
  row.seconds = std::chrono::duration<double>(spent).count();
  row.result = refused ? "partial" : "ok";
  report.rows.push_back(row);
  report.note(format("georeference: EPSG:%d -> EPSG:%d by \"%s\"%s", options.source_epsg, kWgs84, name,
                     accuracy >= 0 ? format(", accuracy %.3f m", accuracy).c_str() : ""));
  if (refused) report.note(format("georeference: %s points refused; first: %s", group(refused).c_str(), first_refusal.c_str()));
  if (!grid_problem.empty())
    report.note(format("georeference: no EGM96 undulation: %s", grid_problem.c_str()));
  else if (undulations)
    report.note(format("georeference: EGM96 geoid undulation %.3f .. %.3f m over %s points", n_min, n_max,
                       group(undulations).c_str()));
  if (!examples.empty()) {
    report.note(format("  %12s %13s %9s  %13s %12s %8s %9s", "easting", "northing", "h", "longitude", "latitude",
                       "geoid N", "h - N"));
    for (const std::string& e : examples) report.note(e);
  }
  return Outcome::ok;
}

}  // namespace demo
