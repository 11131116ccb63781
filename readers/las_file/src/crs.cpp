/*
 * Finds the EPSG code of a coordinate system from the two forms a LAS file may carry. geotiff_epsg
 * searches the raw key directory bytes through key_value and needs no PROJ. wkt_epsg has PROJ
 * parse the text, then lets identify take the code the system names or a single strong match. Both
 * return 0 for "no code", so a caller can try one and fall back to the other.
 */
#include "crs.hpp"

#include <proj.h>

#include <cstdlib>
#include <cstring>

#include "failure.hpp"

namespace vlf {
namespace {

constexpr uint16_t kProjectedKey = 3072;   // ProjectedCSTypeGeoKey
constexpr uint16_t kGeographicKey = 2048;  // GeographicTypeGeoKey
constexpr uint16_t kUserDefined = 32767;
constexpr int kEquivalent = 70;  // PROJ's confidence for an equivalent system under another name

// The value of `key` when it is stored in the directory itself (location 0).
uint16_t key_value(const std::vector<uint8_t>& keys, uint16_t key) {
  if (keys.size() < 8) return 0;
  const size_t count = load_le16(keys.data() + 6);
  // Sizes in 16-bit words: 4 of header, then 4 per key. 24 bytes give (12 - 4) / 4 = 2 keys, so a
  // count of 3 is refused before the loop could read past the end.
  if ((keys.size() / 2 - 4) / 4 < count) return 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* k = keys.data() + 8 + 8 * i;
    if (load_le16(k) == key && load_le16(k + 2) == 0) return load_le16(k + 6);
  }
  return 0;
}

int32_t code_of(PJ* crs) {
  const char* auth = proj_get_id_auth_name(crs, 0);
  const char* code = proj_get_id_code(crs, 0);
  if (!auth || !code || std::strcmp(auth, "EPSG") != 0) return 0;
  char* end = nullptr;
  const long v = std::strtol(code, &end, 10);
  // An empty or partly numeric code gives 0, as does one outside int32_t.
  return *end == '\0' && v > 0 && v < INT32_MAX ? static_cast<int32_t>(v) : 0;
}

// The code a system names, else its single best equivalent in PROJ's EPSG
// tables (two candidates of the same top confidence are ambiguous: none).
int32_t identify(PJ_CONTEXT* ctx, PJ* crs) {
  if (const int32_t named = code_of(crs)) return named;
  int* confidence = nullptr;
  PJ_OBJ_LIST* list = proj_identify(ctx, crs, "EPSG", nullptr, &confidence);
  int32_t best = 0;
  if (list) {
    const int n = proj_list_get_count(list);
    // PROJ sorts candidates by falling confidence, so comparing the first two is enough: 90 and 70
    // take the first, 70 and 70 take none. confidence[1] exists only when n > 1.
    if (n > 0 && confidence[0] >= kEquivalent && (n == 1 || confidence[1] < confidence[0])) {
      PJ* match = proj_list_get(ctx, list, 0);
      if (match) {
        best = code_of(match);
        proj_destroy(match);
      }
    }
    proj_int_list_destroy(confidence);
    proj_list_destroy(list);
  }
  return best;
}

}  // namespace

int32_t geotiff_epsg(const std::vector<uint8_t>& keys) {
  for (const uint16_t key : {kProjectedKey, kGeographicKey}) {
    const uint16_t v = key_value(keys, key);
    // A user-defined projected key falls through to the geographic key, so the result may be the
    // code of the geographic system.
    if (v != 0 && v != kUserDefined) return v;
  }
  return 0;
}

int32_t wkt_epsg(const std::string& wkt) {
  if (wkt.empty()) return 0;
  PJ_CONTEXT* ctx = proj_context_create();
  if (!ctx) return 0;
  proj_log_level(ctx, PJ_LOG_NONE);
  // Identification uses local PROJ data only; opening a file does no network access.
  proj_context_set_enable_network(ctx, 0);
  int32_t code = 0;
  const char* const options[] = {"STRICT=NO", nullptr};
  PJ* crs = proj_create_from_wkt(ctx, wkt.c_str(), options, nullptr, nullptr);
  if (crs && proj_is_crs(crs)) {
    code = identify(ctx, crs);
    // A compound system joins a horizontal and a vertical one. When the whole has no code, the
    // horizontal part, component 0, is tried alone.
    if (!code && proj_get_type(crs) == PJ_TYPE_COMPOUND_CRS) {
      if (PJ* horizontal = proj_crs_get_sub_crs(ctx, crs, 0)) {
        code = identify(ctx, horizontal);
        proj_destroy(horizontal);
      }
    }
  }
  if (crs) proj_destroy(crs);
  proj_context_destroy(ctx);
  return code;
}

}  // namespace vlf
