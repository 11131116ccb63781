// The strict option list and its older-PROJ form: the candidate decisions
// at creation and the choice per point.
#include "strict.hpp"

#include <cmath>
#include <limits>
#include <new>

namespace vorda::georeference {

namespace {

const char* const kStrictOptions[] = {"ALLOW_BALLPARK=NO", "ONLY_BEST=YES", nullptr};

// The candidates as PROJ 9.2 lists them for ONLY_BEST, in PROJ's ranking
// order, or null.
PJ_OBJ_LIST* list_candidates(PJ_CONTEXT* ctx, const PJ* source, const PJ* target, PROJ_GRID_AVAILABILITY_USE grids) {
  PJ_OPERATION_FACTORY_CONTEXT* factory = proj_create_operation_factory_context(ctx, nullptr);
  if (factory == nullptr) return nullptr;
  proj_operation_factory_context_set_allow_ballpark_transformations(ctx, factory, 0);
  proj_operation_factory_context_set_spatial_criterion(ctx, factory, PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
  proj_operation_factory_context_set_grid_availability_use(ctx, factory, grids);
  PJ_OBJ_LIST* list = proj_create_operations(ctx, source, target, factory);
  proj_operation_factory_context_destroy(factory);
  return list;
}

int count_of(const PJ_OBJ_LIST* list) { return list != nullptr ? proj_list_get_count(list) : 0; }

bool geocentric(const PJ* crs) { return proj_get_type(crs) == PJ_TYPE_GEOCENTRIC_CRS; }

// Takes the first entry of the list alone and destroys the list; null when
// it cannot be instantiated.
PJ* first_alone(PJ_CONTEXT* ctx, PJ_OBJ_LIST* list) {
  PJ* first = proj_list_get(ctx, list, 0);
  proj_list_destroy(list);
  if (first != nullptr && proj_coordoperation_is_instantiable(ctx, first) == 0) {
    proj_destroy(first);
    return nullptr;
  }
  return first;
}

// Fills `set` from a list of several candidates and destroys the list.
// `runnable` tells whether any candidate is both instantiable and free of
// ballpark steps. False (set left empty) when memory runs out.
bool fill(PJ_CONTEXT* ctx, PJ_OBJ_LIST* list, Candidates& set, bool& runnable) {
  const int count = count_of(list);
  runnable = false;
  set.items = new (std::nothrow) Candidate[static_cast<unsigned>(count)];
  if (set.items == nullptr) {
    proj_list_destroy(list);
    return false;
  }
  set.count = count;
  for (int i = 0; i < count; ++i) {
    PJ* candidate = proj_list_get(ctx, list, i);
    if (candidate == nullptr) continue;  // left unusable and without area: never chosen
    Candidate& item = set.items[i];
    item.op = proj_normalize_for_visualization(ctx, candidate);
    item.usable = item.op != nullptr && proj_coordoperation_is_instantiable(ctx, candidate) != 0;
    item.ballpark = proj_coordoperation_has_ballpark_transformation(ctx, candidate) != 0;
    item.accuracy = proj_coordoperation_get_accuracy(ctx, candidate);
    if (item.usable && !item.ballpark) runnable = true;
    if (item.usable && set.fallback < 0 && proj_coordoperation_get_grid_used_count(ctx, candidate) == 0) {
      set.fallback = i;
    }
    proj_destroy(candidate);
  }
  proj_list_destroy(list);
  return true;
}

StrictChoice candidate_check(PJ_CONTEXT* ctx, const PJ* source, const PJ* target) {
  StrictChoice choice;
  PJ_OBJ_LIST* list = list_candidates(ctx, source, target, PROJ_GRID_AVAILABILITY_KNOWN_AVAILABLE);
  const int count = count_of(list);
  if (count == 0) {
    proj_list_destroy(list);
    return choice;
  }
  if (count == 1 || geocentric(source) || geocentric(target)) {
    choice.op = first_alone(ctx, list);
    return choice;
  }
  bool runnable = false;
  if (!fill(ctx, list, choice.candidates, runnable) || runnable) return choice;

  // Nothing on the list can run: list again without the operations that
  // miss a grid, which may bring up other paths.
  release_candidates(choice.candidates);
  list = list_candidates(ctx, source, target, PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID);
  const int left = count_of(list);
  if (left == 0) {
    proj_list_destroy(list);
  } else if (left == 1) {
    choice.op = first_alone(ctx, list);
  } else {
    fill(ctx, list, choice.candidates, runnable);
  }
  return choice;
}

// Where PROJ gives an area of use the whole world, it holds every point,
// even those whose edges the source CRS cannot express.
constexpr double kUnbounded = std::numeric_limits<double>::max();
// Each edge of an area is sampled at this many steps (plus one point), as
// PROJ does when it places areas in a CRS.
constexpr int kEdgeSteps = 20;

// A longitude and latitude in degrees east of Greenwich, in source
// coordinates; false where the source CRS has no such point.
bool to_source(const Crs& source, double lon, double lat, double& x, double& y) {
  double u = lon;
  double v = lat;
  if (source.geographic_unit != kDegreeInRadians || source.prime_meridian != 0.0) {
    u = (lon - source.prime_meridian) * kDegreeInRadians / source.geographic_unit;
    v = lat * kDegreeInRadians / source.geographic_unit;
  }
  proj_errno_reset(source.to_geographic);
  const PJ_COORD p = proj_trans(source.to_geographic, PJ_INV, proj_coord(u, v, 0.0, 0.0));
  if (proj_errno(source.to_geographic) != 0) return false;
  x = p.xyz.x;
  y = p.xyz.y;
  return std::isfinite(x) && std::isfinite(y);
}

// The bounding box in source coordinates of one lon/lat box (west <= east).
bool place(const Crs& source, double west, double south, double east, double north, double box[4]) {
  if (west == -180.0 && south == -90.0 && east == 180.0 && north == 90.0) {
    box[0] = box[1] = -kUnbounded;
    box[2] = box[3] = kUnbounded;
    return true;
  }
  box[0] = box[1] = std::numeric_limits<double>::infinity();
  box[2] = box[3] = -std::numeric_limits<double>::infinity();
  const double step_lon = (east - west) / kEdgeSteps;
  const double step_lat = (north - south) / kEdgeSteps;
  for (int j = 0; j <= kEdgeSteps; ++j) {
    const double lon = west + j * step_lon;
    const double lat = south + j * step_lat;
    const double edge[4][2] = {{lon, south}, {lon, north}, {west, lat}, {east, lat}};
    for (const auto& point : edge) {
      double x = 0.0;
      double y = 0.0;
      if (!to_source(source, point[0], point[1], x, y)) continue;
      box[0] = std::fmin(box[0], x);
      box[1] = std::fmin(box[1], y);
      box[2] = std::fmax(box[2], x);
      box[3] = std::fmax(box[3], y);
    }
  }
  return box[0] <= box[2] && box[1] <= box[3];
}

bool holds(const Candidate& candidate, double x, double y) {
  for (std::int32_t k = 0; k < candidate.boxes; ++k) {
    const double* box = candidate.box[k];
    if (x >= box[0] && y >= box[1] && x <= box[2] && y <= box[3]) return true;
  }
  return false;
}

// True when `a` is a better choice than `b` for a point that both hold.
bool outranks(const Candidate& a, const Candidate& b) {
  if (a.ballpark != b.ballpark) return !a.ballpark;
  const bool a_known = a.accuracy >= 0.0;
  const bool b_known = b.accuracy >= 0.0;
  if (a_known != b_known) return a_known;
  return a.accuracy < b.accuracy;  // equal: the earlier stays
}

// The choice for a point by the full scan: the best-ranked candidate whose
// area holds the point, the earlier of equals; -1 when none holds it.
std::int32_t best_holding(const Candidates& set, double x, double y) {
  std::int32_t best = -1;
  for (std::int32_t i = 0; i < set.count; ++i) {
    const Candidate& item = set.items[i];
    if (holds(item, x, y) && (best < 0 || outranks(item, set.items[best]))) best = i;
  }
  return best;
}

// Rectangles as min x, min y, max x, max y.
bool meets(const Candidate& candidate, const double r[4]) {
  for (std::int32_t k = 0; k < candidate.boxes; ++k) {
    const double* box = candidate.box[k];
    if (box[0] <= r[2] && box[2] >= r[0] && box[1] <= r[3] && box[3] >= r[1]) return true;
  }
  return false;
}

bool covers(const Candidate& candidate, const double r[4]) {
  for (std::int32_t k = 0; k < candidate.boxes; ++k) {
    const double* box = candidate.box[k];
    if (box[0] <= r[0] && box[1] <= r[1] && box[2] >= r[2] && box[3] >= r[3]) return true;
  }
  return false;
}

// Each cell is widened by this share of its size before it is judged, so
// that a point whose cell index rounds to a neighbour is still covered.
constexpr double kCellMargin = 1e-6;

// The grid that spares most points the full scan. A cell is decided when
// the best candidate that touches it covers all of it: that candidate
// holds every point of the cell and outranks every other that could.
void build_grid(Candidates& set) {
  double lo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  double hi[2] = {-lo[0], -lo[1]};
  for (std::int32_t i = 0; i < set.count; ++i) {
    const Candidate& item = set.items[i];
    for (std::int32_t k = 0; k < item.boxes; ++k) {
      const double* box = item.box[k];
      if (box[0] == -kUnbounded || box[1] == -kUnbounded || box[2] == kUnbounded || box[3] == kUnbounded) {
        continue;  // the world holds every point; the cells judge it like any box
      }
      lo[0] = std::fmin(lo[0], box[0]);
      lo[1] = std::fmin(lo[1], box[1]);
      hi[0] = std::fmax(hi[0], box[2]);
      hi[1] = std::fmax(hi[1], box[3]);
    }
  }
  if (!(lo[0] < hi[0] && lo[1] < hi[1])) return;
  set.cells = new (std::nothrow) std::int32_t[kCellCount * kCellCount];
  if (set.cells == nullptr) return;  // every point takes the full scan
  for (int a = 0; a < 2; ++a) {
    set.grid_min[a] = lo[a];
    set.grid_max[a] = hi[a];
    set.cells_per_unit[a] = kCellCount / (hi[a] - lo[a]);
  }
  const double width = (hi[0] - lo[0]) / kCellCount;
  const double height = (hi[1] - lo[1]) / kCellCount;
  for (std::int32_t row = 0; row < kCellCount; ++row) {
    for (std::int32_t column = 0; column < kCellCount; ++column) {
      const double cell[4] = {lo[0] + width * (column - kCellMargin), lo[1] + height * (row - kCellMargin),
                              lo[0] + width * (column + 1 + kCellMargin), lo[1] + height * (row + 1 + kCellMargin)};
      std::int32_t best = -1;
      for (std::int32_t i = 0; i < set.count; ++i) {
        const Candidate& item = set.items[i];
        if (meets(item, cell) && (best < 0 || outranks(item, set.items[best]))) best = i;
      }
      set.cells[row * kCellCount + column] = best < 0 || covers(set.items[best], cell) ? best : kUndecided;
    }
  }
}

}  // namespace

StrictForm strict_form_for(int major, int minor) noexcept {
  return (major > 9 || (major == 9 && minor >= 2)) ? StrictForm::OnlyBestOption : StrictForm::CandidateCheck;
}

StrictForm strict_form() noexcept {
  const PJ_INFO info = proj_info();
  return strict_form_for(info.major, info.minor);
}

StrictChoice strict_operations(PJ_CONTEXT* ctx, const PJ* source, const PJ* target, StrictForm form) {
  if (form == StrictForm::OnlyBestOption) {
    StrictChoice choice;
    choice.op = proj_create_crs_to_crs_from_pj(ctx, source, target, nullptr, kStrictOptions);
    return choice;
  }
  return candidate_check(ctx, source, target);
}

void place_areas(PJ_CONTEXT* ctx, Candidates& set, const Crs& source) {
  for (std::int32_t i = 0; i < set.count; ++i) {
    Candidate& item = set.items[i];
    if (item.op == nullptr) continue;
    double west = -180.0, south = -90.0, east = 180.0, north = 90.0;
    const char* area_name = nullptr;
    if (proj_get_area_of_use(ctx, item.op, &west, &south, &east, &north, &area_name) == 0) {
      west = -180.0, south = -90.0, east = 180.0, north = 90.0;  // none known: the world
    }
    item.boxes = 0;
    if (west <= east) {
      if (place(source, west, south, east, north, item.box[0])) item.boxes = 1;
    } else {  // across the antimeridian: one box on either side
      if (place(source, west, south, 180.0, north, item.box[item.boxes])) ++item.boxes;
      if (place(source, -180.0, south, east, north, item.box[item.boxes])) ++item.boxes;
    }
  }
  build_grid(set);
}

void release_candidates(Candidates& set) noexcept {
  for (std::int32_t i = 0; i < set.count; ++i) proj_destroy(set.items[i].op);
  delete[] set.items;
  delete[] set.cells;
  set = Candidates{};
}

PJ* choose(Candidates& set, PJ_COORD point) noexcept {
  const double x = point.xyz.x;
  const double y = point.xyz.y;
  std::int32_t best = kUndecided;
  if (set.cells != nullptr && x >= set.grid_min[0] && x <= set.grid_max[0] && y >= set.grid_min[1] &&
      y <= set.grid_max[1]) {
    const auto index = [](double offset, double scale) {
      const auto i = static_cast<std::int32_t>(offset * scale);
      return i < kCellCount ? i : kCellCount - 1;  // the far edge belongs to the last cell
    };
    best = set.cells[index(y - set.grid_min[1], set.cells_per_unit[1]) * kCellCount +
                     index(x - set.grid_min[0], set.cells_per_unit[0])];
  }
  if (best == kUndecided) best = best_holding(set, x, y);
  if (best < 0) best = set.fallback;
  if (best >= 0) set.last = best;
  const Candidate* chosen = best >= 0 ? &set.items[best] : nullptr;
  if (chosen != nullptr && chosen->usable) return chosen->op;
  // The error number is set through a PJ object of the context: the chosen
  // candidate's, else any.
  const PJ* carrier = chosen != nullptr ? chosen->op : nullptr;
  for (std::int32_t i = 0; carrier == nullptr && i < set.count; ++i) carrier = set.items[i].op;
  if (carrier != nullptr) {
    proj_errno_reset(carrier);
    proj_errno_set(carrier, PROJ_ERR_COORD_TRANSFM_NO_OPERATION);
  }
  return nullptr;
}

}  // namespace vorda::georeference
