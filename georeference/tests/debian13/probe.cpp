// Runs points through the library, one line per point, so that two PROJ
// releases (or PROJ's own cs2cs) can be compared line by line.
//
//   georeference_probe DATA_DIR < table
//
// Each input line is "SOURCE TARGET X Y Z" (EPSG codes, the point in the
// source CRS in visualization order); blank lines and lines starting with
// '#' are skipped. A line "@ SOURCE TARGET WEST SOUTH EAST NORTH N" stands
// for an N x N lattice of longitudes and latitudes over that box, each put
// into the source CRS by PROJ, at height 0. Each output line repeats the
// five fields, adds SWAP_IN SWAP_OUT TOLERANCE (SWAP_IN / SWAP_OUT: 1 when
// the EPSG axis order of that end puts latitude or northing first, as
// cs2cs expects and prints them; TOLERANCE: 1 mm in the target's
// horizontal unit, degrees or metres) and then either
//   ok X Y Z | OPERATION
// or
//   no MESSAGE
// A pair that cannot be created gives "no" with vg_create's message.
#include <proj.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "vorda/georeference.h"

namespace {

// 1 when the CRS's first axis, in the database's order, points north or
// south (cs2cs then takes and gives that coordinate first).
int swapped(const char* dir, int epsg) {
  PJ_CONTEXT* ctx = proj_context_create();
  proj_log_level(ctx, PJ_LOG_NONE);
  const char* paths[1] = {dir};
  proj_context_set_search_paths(ctx, 1, paths);
  const std::string code = "EPSG:" + std::to_string(epsg);
  PJ* crs = proj_create(ctx, code.c_str());
  int result = 0;
  if (PJ* cs = crs != nullptr ? proj_crs_get_coordinate_system(ctx, crs) : nullptr) {
    const char* direction = nullptr;
    if (proj_cs_get_axis_info(ctx, cs, 0, nullptr, nullptr, &direction, nullptr, nullptr, nullptr, nullptr) != 0 &&
        direction != nullptr) {
      result = std::strcmp(direction, "north") == 0 || std::strcmp(direction, "south") == 0;
    }
    proj_destroy(cs);
  }
  proj_destroy(crs);
  proj_context_destroy(ctx);
  return result;
}

struct Pair {
  Transform* handle = nullptr;
  std::string error;
  int swap_in = 0, swap_out = 0;
  double tolerance = 1e-3;
};

std::map<std::pair<int, int>, Pair> pairs;

void run(const char* dir, int source, int target, double x, double y, double z) {
  auto [it, fresh] = pairs.try_emplace({source, target});
  Pair& pair = it->second;
  if (fresh) {
    char error[512] = "";
    vg_create(dir, source, target, &pair.handle, error, sizeof error);
    pair.error = error;
    pair.swap_in = swapped(dir, source);
    pair.swap_out = swapped(dir, target);
    std::int32_t kind = 0;
    if (pair.handle != nullptr) vg_crs_info(pair.handle, 1, &kind, nullptr, nullptr, nullptr, nullptr, 0);
    if (kind == VG_CRS_GEOGRAPHIC) pair.tolerance = 1e-8;  // about 1 mm of latitude
  }
  std::printf("%d %d %.10f %.10f %.4f %d %d %g ", source, target, x, y, z, pair.swap_in, pair.swap_out, pair.tolerance);
  if (pair.handle == nullptr) {
    std::printf("no %s\n", pair.error.c_str());
    return;
  }
  double ox = 0.0, oy = 0.0, oz = 0.0;
  char error[512] = "";
  char name[512] = "";
  if (vg_transform_xyz(pair.handle, x, y, z, &ox, &oy, &oz, error, sizeof error) == 1) {
    vg_operation_info(pair.handle, name, sizeof name, nullptr);
    std::printf("ok %.10f %.10f %.5f | %s\n", ox, oy, oz, name);
  } else {
    std::printf("no %s\n", error);
  }
}

// The lattice of an "@" line, from degrees into the source CRS.
void lattice(const char* dir, int source, int target, double west, double south, double east, double north, int n) {
  PJ_CONTEXT* ctx = proj_context_create();
  proj_log_level(ctx, PJ_LOG_NONE);
  const char* paths[1] = {dir};
  proj_context_set_search_paths(ctx, 1, paths);
  const std::string code = "EPSG:" + std::to_string(source);
  PJ* raw = proj_create_crs_to_crs(ctx, "EPSG:4326", code.c_str(), nullptr);
  PJ* to_source = raw != nullptr ? proj_normalize_for_visualization(ctx, raw) : nullptr;
  proj_destroy(raw);
  for (int i = 0; to_source != nullptr && i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double lon = west + (east - west) * (n > 1 ? i / (n - 1.0) : 0.5);
      const double lat = south + (north - south) * (n > 1 ? j / (n - 1.0) : 0.5);
      const PJ_COORD p = proj_trans(to_source, PJ_FWD, proj_coord(lon, lat, 0.0, 0.0));
      if (p.xyz.x != HUGE_VAL) run(dir, source, target, p.xyz.x, p.xyz.y, p.xyz.z);
    }
  }
  proj_destroy(to_source);
  proj_context_destroy(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR < table\n", argv[0]);
    return 2;
  }
  char line[512];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    int source = 0, target = 0, n = 0;
    double x = 0.0, y = 0.0, z = 0.0, east = 0.0, north = 0.0;
    if (std::sscanf(line, "@ %d %d %lf %lf %lf %lf %d", &source, &target, &x, &y, &east, &north, &n) == 7) {
      lattice(argv[1], source, target, x, y, east, north, n);
    } else if (line[0] != '#' && std::sscanf(line, "%d %d %lf %lf %lf", &source, &target, &x, &y, &z) == 5) {
      run(argv[1], source, target, x, y, z);
    }
  }
  for (auto& [key, pair] : pairs) vg_destroy(pair.handle);
  return 0;
}
