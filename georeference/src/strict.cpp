// The strict option list and its older-PROJ form: the candidate decisions
// at creation and the choice per point.
#include "strict.hpp"

#include <cmath>
#include <cstring>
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

// Takes one operation alone; null when it cannot be instantiated.
PJ* alone(PJ_CONTEXT* ctx, PJ* op) {
  if (op != nullptr && proj_coordoperation_is_instantiable(ctx, op) == 0) {
    proj_destroy(op);
    return nullptr;
  }
  return op;
}

// Operations whose name holds one of these keep their place against a
// candidate of equal accuracy and smaller area: the transformations that
// the authorities name as the one to use across their whole territory.
constexpr const char* kPriorityNames[] = {
    "NAD83 to NAD83(HARN) (47)", "NAD83 to NAD83(HARN) (48)", "NAD83 to NAD83(HARN) (49)",
    "NAD83 to NAD83(HARN) (50)", "GDA94 to WGS 84 (1)",       "GDA2020 to WGS 84 (2)",
};
constexpr const char* kOffshoreMark = "- offshore";

bool contains(const char* text, const char* part) { return text != nullptr && std::strstr(text, part) != nullptr; }

// The facts of the area of use that rank a candidate among equals.
void read_area(PJ_CONTEXT* ctx, Candidate& item) {
  double west = -180.0, south = -90.0, east = 180.0, north = 90.0;
  const char* area_name = nullptr;
  if (proj_get_area_of_use(ctx, item.op, &west, &south, &east, &north, &area_name) == 0) {
    west = -180.0, south = -90.0, east = 180.0, north = 90.0;
    area_name = nullptr;
  }
  const double w = west * kDegreeInRadians;
  double e = east * kDegreeInRadians;
  if (w > e) e += 2.0 * kPi;
  item.pseudo_area = (e - w) * (std::sin(north * kDegreeInRadians) - std::sin(south * kDegreeInRadians));
  item.offshore = contains(area_name, kOffshoreMark);
  item.unknown_area = area_name == nullptr || area_name[0] == '\0' || std::strcmp(area_name, "unknown") == 0;
  const char* name = proj_get_name(item.op);
  for (const char* priority : kPriorityNames) item.priority = item.priority || contains(name, priority);
}

// Fills `set` from `count` operations (owned, some may be null; the array
// is the caller's). False (set left empty, the operations released) when
// memory runs out.
bool fill(PJ_CONTEXT* ctx, PJ** ops, int count, Candidates& set) {
  set.items = new (std::nothrow) Candidate[static_cast<unsigned>(count)];
  if (set.items == nullptr) {
    for (int i = 0; i < count; ++i) proj_destroy(ops[i]);
    return false;
  }
  set.count = count;
  for (int i = 0; i < count; ++i) {
    PJ* candidate = ops[i];
    if (candidate == nullptr) continue;  // left unusable and without area: never chosen
    Candidate& item = set.items[i];
    item.op = proj_normalize_for_visualization(ctx, candidate);
    item.usable = item.op != nullptr && proj_coordoperation_is_instantiable(ctx, candidate) != 0;
    item.ballpark = proj_coordoperation_has_ballpark_transformation(ctx, candidate) != 0;
    item.accuracy = proj_coordoperation_get_accuracy(ctx, candidate);
    if (item.op != nullptr) read_area(ctx, item);
    if (item.usable && set.fallback < 0 && proj_coordoperation_get_grid_used_count(ctx, candidate) == 0) {
      set.fallback = i;
    }
    proj_destroy(candidate);
  }
  return true;
}

// The operations of a list, each owned, into `ops` from index `at`.
void take_all(PJ_CONTEXT* ctx, const PJ_OBJ_LIST* list, PJ** ops, int at) {
  for (int i = 0; i < count_of(list); ++i) ops[at + i] = proj_list_get(ctx, list, i);
}

bool runs(PJ_CONTEXT* ctx, const PJ* op) {
  return op != nullptr && proj_coordoperation_is_instantiable(ctx, op) != 0 &&
         proj_coordoperation_has_ballpark_transformation(ctx, op) == 0;
}

StrictChoice candidate_check(PJ_CONTEXT* ctx, const PJ* source, const PJ* target) {
  StrictChoice choice;
  PJ_OBJ_LIST* first = list_candidates(ctx, source, target, PROJ_GRID_AVAILABILITY_KNOWN_AVAILABLE);
  const int count = count_of(first);
  if (count <= 1) {
    if (count == 1) choice.op = alone(ctx, proj_list_get(ctx, first, 0));
    proj_list_destroy(first);
    return choice;
  }
  PJ_OBJ_LIST* second = nullptr;
  bool runnable = false;
  for (int i = 0; i < count && !runnable; ++i) {
    PJ* op = proj_list_get(ctx, first, i);
    runnable = runs(ctx, op);
    proj_destroy(op);
  }
  // Nothing on the list can run: list again without the operations that
  // miss a grid, and choose among the first list's non-ballpark candidates
  // followed by the second list.
  if (!runnable)
    second = list_candidates(ctx, source, target, PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID);
  PJ** ops = new (std::nothrow) PJ*[static_cast<unsigned>(count + count_of(second))];
  if (ops == nullptr) {
    proj_list_destroy(first);
    proj_list_destroy(second);
    return choice;
  }
  int total = 0;
  take_all(ctx, first, ops, 0);
  if (runnable) {
    total = count;
  } else {
    for (int i = 0; i < count; ++i) {
      if (ops[i] != nullptr && proj_coordoperation_has_ballpark_transformation(ctx, ops[i]) == 0) {
        ops[total++] = ops[i];
      } else {
        proj_destroy(ops[i]);
      }
    }
    take_all(ctx, second, ops, total);
    total += count_of(second);
  }
  proj_list_destroy(first);
  proj_list_destroy(second);
  if (total == 1) {
    choice.op = alone(ctx, ops[0]);
  } else if (total > 1) {
    fill(ctx, ops, total, choice.candidates);
  }
  delete[] ops;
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

// True when `a`, later in PROJ's order, displaces `b` as the choice for a
// point that both hold: a known and smaller accuracy, or an equal known
// accuracy over a smaller area (unless that area has no name where b's has
// one, or b is a priority operation); anything displaces an unknown
// accuracy. An offshore candidate never displaces another.
bool displaces(const Candidate& a, const Candidate& b) {
  if (a.offshore) return false;
  if (b.accuracy < 0.0) return true;
  if (a.accuracy < 0.0) return false;
  if (a.accuracy < b.accuracy) return true;
  return a.accuracy == b.accuracy && a.pseudo_area < b.pseudo_area && !(a.unknown_area && !b.unknown_area) &&
         !b.priority;
}

// The choice among the candidates of `set` marked in `holding`, walked in
// PROJ's order; -1 when none.
template <typename Holds>
std::int32_t walk(const Candidates& set, Holds holding) {
  std::int32_t best = -1;
  for (std::int32_t i = 0; i < set.count; ++i) {
    if (holding(i) && (best < 0 || displaces(set.items[i], set.items[best]))) best = i;
  }
  return best;
}

// The choice for a point by the full scan; -1 when no area holds it.
std::int32_t best_holding(const Candidates& set, double x, double y) {
  return walk(set, [&](std::int32_t i) { return holds(set.items[i], x, y); });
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
// every candidate that touches it covers all of it: each point of the cell
// is then held by the same candidates, and so gets the same choice. Where
// the source has a sure grid (and the boxes are in its coordinates), the
// cells are its own at half the resolution, so that a point's sure cell
// names its candidate cell; otherwise they span the finite boxes.
void build_grid(Candidates& set, const Crs& source) {
  double lo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  double hi[2] = {-lo[0], -lo[1]};
  set.on_sure_grid = set.lonlat == nullptr && source.sure.cells_per_unit[0] > 0.0;
  if (set.on_sure_grid) {
    for (int a = 0; a < 2; ++a) {
      lo[a] = source.sure.min[a];
      hi[a] = lo[a] + kSureCells / source.sure.cells_per_unit[a];
    }
  } else {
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
  }
  if (!(lo[0] < hi[0] && lo[1] < hi[1])) {
    set.on_sure_grid = false;
    return;
  }
  set.cells = new (std::nothrow) std::int32_t[kCellCount * kCellCount];
  if (set.cells == nullptr) {  // every point takes the full scan
    set.on_sure_grid = false;
    return;
  }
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
      bool decided = true;
      for (std::int32_t i = 0; i < set.count && decided; ++i) {
        decided = !meets(set.items[i], cell) || covers(set.items[i], cell);
      }
      set.cells[row * kCellCount + column] =
          decided ? walk(set, [&](std::int32_t i) { return meets(set.items[i], cell); }) : kUndecided;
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
  if (form == StrictForm::CandidateCheck) return candidate_check(ctx, source, target);
  // PROJ decides whether there is a strict operation at all; where it has
  // several to choose from per point, the library makes the same choice
  // from the same list itself, much faster than PROJ's scan of every
  // candidate for every point.
  StrictChoice choice;
  choice.op = proj_create_crs_to_crs_from_pj(ctx, source, target, nullptr, kStrictOptions);
  if (choice.op == nullptr) return choice;
  StrictChoice own = candidate_check(ctx, source, target);
  proj_destroy(own.op);
  if (own.candidates.count > 0) {
    proj_destroy(choice.op);
    choice.op = nullptr;
    choice.candidates = own.candidates;
  }
  return choice;
}

void place_areas(PJ_CONTEXT* ctx, Candidates& set, const Crs& source) {
  // From a geocentric source each point is turned into degrees and tested
  // against the areas as they are.
  set.lonlat = source.kind == Geocentric ? source.to_geographic : nullptr;
  const auto box_of = [&](double west, double south, double east, double north, double box[4]) {
    if (set.lonlat == nullptr) return place(source, west, south, east, north, box);
    box[0] = west, box[1] = south, box[2] = east, box[3] = north;
    return true;
  };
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
      if (box_of(west, south, east, north, item.box[0])) item.boxes = 1;
    } else {  // across the antimeridian: one box on either side
      if (box_of(west, south, 180.0, north, item.box[item.boxes])) ++item.boxes;
      if (box_of(-180.0, south, east, north, item.box[item.boxes])) ++item.boxes;
    }
  }
  build_grid(set, source);
}

void release_candidates(Candidates& set) noexcept {
  for (std::int32_t i = 0; i < set.count; ++i) proj_destroy(set.items[i].op);
  delete[] set.items;
  delete[] set.cells;
  set = Candidates{};
}

PJ* choose(Candidates& set, PJ_COORD point) noexcept {
  if (set.lonlat != nullptr) point = proj_trans(set.lonlat, PJ_FWD, point);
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
