// vg_transform_xyz per point for 4326 -> 32632, 32632 -> 4326 and
// 4326 -> 4978, for two pairs whose points choose among several candidate
// operations on PROJ 9.0/9.1 (3577 -> 4326 with 3 candidates, 4269 -> 4326
// with 52), and vg_egm96_undulation per point, each beside the bare
// proj_trans calls that it makes (the area-of-use conversions of both ends,
// with the inverse check on a projected end, and the operation applied to
// the point), on the very PJ objects of the handle. For 4269 -> 4326 those
// PROJ calls are null operations and cost little, so the library's fixed
// cost per call (the same few tens of nanoseconds as on the other pairs)
// weighs more in its ratio. The ratio library / bare is the
// library's own overhead; it is printed at the end of the run (medians over
// the repetitions: run with --benchmark_repetitions=5 on a busy machine).
//
// Data: $VORDA_TEST_PROJ_DATA, else the directory CMake found (it must also
// hold the EGM96 grid).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <proj.h>

#include "../georeference/src/transform.hpp"
#include "vorda/georeference.h"

namespace {

std::string data_dir() {
  if (const char* env = std::getenv("VORDA_TEST_PROJ_DATA"); env != nullptr && env[0] != '\0') {
    return env;
  }
  return VORDA_PROJ_DATA_DIR;
}

struct Point {
  double x, y, z;
};

// 1024 points spread over the area of UTM zone 32N.
std::vector<Point> zone_points() {
  std::vector<Point> points;
  for (int i = 0; i < 1024; ++i) {
    points.push_back({6.1 + 5.8 * ((i * 37) % 1024) / 1024.0, 0.5 + 83.0 * i / 1024.0, 100.0 + i % 50});
  }
  return points;
}

std::vector<Point> forward(Transform* h, const std::vector<Point>& in) {
  std::vector<Point> out;
  for (const Point& p : in) {
    Point q{};
    if (vg_transform_xyz(h, p.x, p.y, p.z, &q.x, &q.y, &q.z, nullptr, 0) == 1) out.push_back(q);
  }
  return out;
}

struct Case {
  Transform* handle = nullptr;
  std::vector<Point> points;
  std::vector<PJ*> ops;  // per point, the operation the handle applies to it
};

std::map<std::string, Case>& cases() {
  static std::map<std::string, Case> all;
  return all;
}

Transform* make(int source, int target) {
  Transform* h = nullptr;
  char error[256];
  if (vg_create(data_dir().c_str(), source, target, &h, error, sizeof error) != 1) {
    std::fprintf(stderr, "vg_create %d -> %d: %s\n", source, target, error);
    std::exit(1);
  }
  return h;
}

// The operation that the handle applies to each point: its one operation,
// or the candidate it chooses for the point.
void note_operations(Case& c) {
  if (c.points.size() != 1024) {
    std::fprintf(stderr, "a benchmark point is refused\n");
    std::exit(1);
  }
  for (const Point& p : c.points) {
    double x, y, z;
    if (vg_transform_xyz(c.handle, p.x, p.y, p.z, &x, &y, &z, nullptr, 0) != 1) {
      std::fprintf(stderr, "a benchmark point is refused\n");
      std::exit(1);
    }
    const vorda::georeference::Candidates& set = c.handle->candidates;
    c.ops.push_back(set.count > 0 ? set.items[set.last].op : c.handle->op);
  }
}

void set_up() {
  const std::vector<Point> geo = zone_points();
  Transform* geo_utm = make(4326, 32632);
  cases()["4326->32632"] = {geo_utm, geo, {}};
  cases()["32632->4326"] = {make(32632, 4326), forward(geo_utm, geo), {}};
  Transform* geo_25832 = make(4326, 25832);
  std::vector<Point> central;  // UTM 32N on ETRS89 over Germany and Denmark
  for (int i = 0; i < 1024; ++i) {
    central.push_back({6.5 + 5.0 * ((i * 37) % 1024) / 1024.0, 47.5 + 10.0 * i / 1024.0, 100.0});
  }
  cases()["25832->4326"] = {make(25832, 4326), forward(geo_25832, central), {}};
  vg_destroy(geo_25832);
  std::vector<Point> world;
  for (int i = 0; i < 1024; ++i) {
    world.push_back({-179.0 + 358.0 * ((i * 37) % 1024) / 1024.0, -89.0 + 178.0 * i / 1024.0, 50.0});
  }
  cases()["4326->4978"] = {make(4326, 4978), world, {}};
  cases()["egm96"] = {make(4326, 4978), world, {}};

  // Australian Albers over the continent, and NAD83 over northern Canada
  // and Alaska, where the null transformation is the best candidate.
  Transform* albers_from_geo = make(4326, 3577);
  std::vector<Point> australia;
  for (int i = 0; i < 1024; ++i) {
    australia.push_back({115.0 + 37.0 * ((i * 37) % 1024) / 1024.0, -38.0 + 26.0 * i / 1024.0, 10.0});
  }
  cases()["3577->4326"] = {make(3577, 4326), forward(albers_from_geo, australia), {}};
  vg_destroy(albers_from_geo);
  std::vector<Point> north;
  for (int i = 0; i < 1024; ++i) {
    north.push_back({-140.0 + 80.0 * ((i * 37) % 1024) / 1024.0, 63.0 + 16.0 * i / 1024.0, 10.0});
  }
  cases()["4269->4326"] = {make(4269, 4326), north, {}};
  for (auto& [name, c] : cases()) {
    if (name != "egm96") note_operations(c);
  }
}

void BM_vg_transform_xyz(benchmark::State& state, const std::string& name) {
  Case& c = cases()[name];
  std::size_t i = 0;
  double x, y, z;
  for (auto _ : state) {
    const Point& p = c.points[i++ & 1023];
    const int ok = vg_transform_xyz(c.handle, p.x, p.y, p.z, &x, &y, &z, nullptr, 0);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations());
}

// What `inside` asks of PROJ for one end.
inline PJ_COORD area_calls(const vorda::georeference::Crs& crs, PJ_COORD p) {
  proj_errno_reset(crs.to_geographic);
  PJ_COORD g = proj_trans(crs.to_geographic, PJ_FWD, p);
  if (crs.kind == vorda::georeference::Projected) {
    g = proj_trans(crs.to_geographic, PJ_INV, g);
  }
  return g;
}

void BM_bare_proj_trans(benchmark::State& state, const std::string& name) {
  Case& c = cases()[name];
  Transform* h = c.handle;
  std::size_t i = 0;
  for (auto _ : state) {
    const Point& p = c.points[i++ & 1023];
    const PJ_COORD in = proj_coord(p.x, p.y, p.z, 0.0);
    benchmark::DoNotOptimize(area_calls(h->source, in));
    PJ* op = c.ops[(i - 1) & 1023];
    proj_errno_reset(op);
    const PJ_COORD out = proj_trans(op, PJ_FWD, in);
    benchmark::DoNotOptimize(area_calls(h->target, out));
  }
  state.SetItemsProcessed(state.iterations());
}

// The chosen operation alone: the floor that vg_transform_xyz is held to.
void BM_chosen_operation(benchmark::State& state, const std::string& name) {
  Case& c = cases()[name];
  std::size_t i = 0;
  for (auto _ : state) {
    const Point& p = c.points[i & 1023];
    PJ* op = c.ops[i++ & 1023];
    proj_errno_reset(op);
    benchmark::DoNotOptimize(proj_trans(op, PJ_FWD, proj_coord(p.x, p.y, p.z, 0.0)));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_vg_egm96_undulation(benchmark::State& state) {
  Case& c = cases()["egm96"];
  std::size_t i = 0;
  double n;
  for (auto _ : state) {
    const Point& p = c.points[i++ & 1023];
    benchmark::DoNotOptimize(vg_egm96_undulation(c.handle, p.x, p.y, &n, nullptr, 0));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_bare_egm96(benchmark::State& state) {
  Case& c = cases()["egm96"];
  double n;
  vg_egm96_undulation(c.handle, 0.0, 0.0, &n, nullptr, 0);  // makes the pipeline
  PJ* pipeline = c.handle->egm96;
  std::size_t i = 0;
  for (auto _ : state) {
    const Point& p = c.points[i++ & 1023];
    proj_errno_reset(pipeline);
    benchmark::DoNotOptimize(proj_trans(pipeline, PJ_FWD, proj_coord(p.x, p.y, 0.0, 0.0)));
  }
  state.SetItemsProcessed(state.iterations());
}

// Keeps the time per point of every repetition for the closing ratios,
// which compare medians (the machine may be shared; the median resists it).
class Reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> runs_ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        runs_ns[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  bool has(const std::string& name) const { return runs_ns.count(name) != 0; }
  double min(const std::string& name) const {
    const std::vector<double>& v = runs_ns.at(name);
    return *std::min_element(v.begin(), v.end());
  }
  double median(const std::string& name) const {
    std::vector<double> v = runs_ns.at(name);
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
};

}  // namespace

constexpr const char* kPairs[] = {"4326->32632", "32632->4326", "25832->4326",
                                  "4326->4978",  "3577->4326",  "4269->4326"};

int main(int argc, char** argv) {
  set_up();
  for (const char* name : kPairs) {
    benchmark::RegisterBenchmark((std::string("vg_transform_xyz/") + name).c_str(), BM_vg_transform_xyz,
                                 std::string(name));
    benchmark::RegisterBenchmark((std::string("bare_proj_trans/") + name).c_str(), BM_bare_proj_trans,
                                 std::string(name));
    benchmark::RegisterBenchmark((std::string("chosen_operation/") + name).c_str(), BM_chosen_operation,
                                 std::string(name));
  }
  benchmark::RegisterBenchmark("vg_egm96_undulation", BM_vg_egm96_undulation);
  benchmark::RegisterBenchmark("bare_proj_trans/egm96", BM_bare_egm96);

  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nlibrary / bare PROJ calls (overhead target: <= 1.15)\n");
  auto ratio = [&](const std::string& lib, const std::string& bare) {
    if (reporter.has(lib) && reporter.has(bare)) {
      const double a = reporter.median(lib), b = reporter.median(bare);
      std::printf("  %-28s %8.1f ns vs %8.1f ns  ratio %.3f\n", lib.c_str(), a, b, a / b);
    }
  };
  for (const char* name : kPairs) {
    ratio(std::string("vg_transform_xyz/") + name, std::string("bare_proj_trans/") + name);
  }
  std::printf("\nlibrary / the chosen operation's proj_trans alone (target: <= 1.5 at the median)\n");
  for (const char* name : kPairs) {
    const std::string lib = std::string("vg_transform_xyz/") + name, op = std::string("chosen_operation/") + name;
    if (reporter.has(lib) && reporter.has(op)) {
      std::printf("  %-14s min %7.1f / %7.1f ns = %.2f   median %7.1f / %7.1f ns = %.2f\n", name, reporter.min(lib),
                  reporter.min(op), reporter.min(lib) / reporter.min(op), reporter.median(lib), reporter.median(op),
                  reporter.median(lib) / reporter.median(op));
    }
  }
  ratio("vg_egm96_undulation", "bare_proj_trans/egm96");

  for (auto& [name, c] : cases()) vg_destroy(c.handle);
  benchmark::Shutdown();
  return 0;
}
