// tileset.json: the tile set's manifest (docs/tileset.md).
#pragma once

#include <string>

#include "lod_build.hpp"

namespace lodapp {

struct Crs {
  int epsg = 0;  // 0: not known
  std::string name;
  bool wgs84 = false;  // the cloud's extent in longitude and latitude is known
  double west = 0, south = 0, east = 0, north = 0;
};

std::string tileset_json(const lod::Result& r, const Crs& crs, const std::string& generator_version);

}  // namespace lodapp
