// The public header, the VLRs and the EVLRs of a LAS file: read, checked
// against each other and the file size in a fixed order, and reduced to what
// the reader needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "source.hpp"
#include "vorda/las_file.h"

namespace vlf {

// Bytes of the public header by version, of a VLR's and an EVLR's header.
constexpr uint64_t kHeaderBytes10 = 227;  // 1.0 .. 1.2
constexpr uint64_t kHeaderBytes13 = 235;
constexpr uint64_t kHeaderBytes14 = 375;
constexpr uint64_t kVlrHeaderBytes = 54;
constexpr uint64_t kEvlrHeaderBytes = 60;
constexpr uint32_t kMaxFormat = 10;

// The size of each point format's fields, the least record length.
constexpr uint32_t kFormatBytes[kMaxFormat + 1] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

struct Layout {
  VlfInfo info{};  // epsg, crs_source and the depths still to be decided
  std::vector<VlfRecordInfo> records;
  bool geotiff = false;          // a GeoKeyDirectory record was found
  std::vector<uint8_t> geokeys;  // its data
  bool wkt = false;              // an OGC WKT record was found (of at most kMaxWkt bytes)
  std::string wkt_text;          // its text, trailing NULs removed
};

Layout read_layout(const ByteSource& source, const std::string& name);

}  // namespace vlf
