// The file's coordinate reference system as an EPSG code: from the GeoTIFF
// key directory, or from a WKT identified with PROJ.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vlf {

// The code of ProjectedCSTypeGeoKey, else of GeographicTypeGeoKey, in a
// GeoKeyDirectory record; 0 when neither holds a code (absent, undefined,
// user-defined, or a directory too short for its key count).
int32_t geotiff_epsg(const std::vector<uint8_t>& keys);

// The EPSG code of a WKT by PROJ's reading of it; 0 when PROJ cannot parse
// it or finds no single equivalent EPSG system.
int32_t wkt_epsg(const std::string& wkt);

}  // namespace vlf
