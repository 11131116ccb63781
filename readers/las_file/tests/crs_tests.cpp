// The CRS of a file: the GeoTIFF keys' codes, a WKT identified with PROJ,
// which of the two wins, and files whose CRS is unknown or garbled (they
// must still open, with code 0).
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using vlft::Opened;

const char kUtm33Bare[] =
    "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
    "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_factor\",0.9996],"
    "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],AXIS[\"Easting\",EAST],"
    "AXIS[\"Northing\",NORTH]]";

const char kLv95Named[] =
    "PROJCS[\"CH1903+ / LV95\",GEOGCS[\"CH1903+\",DATUM[\"CH1903+\",SPHEROID[\"Bessel 1841\",6377397.155,299.1528128,"
    "AUTHORITY[\"EPSG\",\"7004\"]],AUTHORITY[\"EPSG\",\"6150\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],"
    "UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4150\"]],"
    "PROJECTION[\"Hotine_Oblique_Mercator_Azimuth_Center\"],PARAMETER[\"latitude_of_center\",46.9524055555556],"
    "PARAMETER[\"longitude_of_center\",7.43958333333333],PARAMETER[\"azimuth\",90],"
    "PARAMETER[\"rectified_grid_angle\",90],PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",2600000],"
    "PARAMETER[\"false_northing\",1200000],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AXIS[\"Easting\",EAST],"
    "AXIS[\"Northing\",NORTH],AUTHORITY[\"EPSG\",\"2056\"]]";

const char kWgs84Wkt2Bare[] =
    "GEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System 1984\",ELLIPSOID[\"WGS 84\",6378137,298.257223563]],"
    "CS[ellipsoidal,2],AXIS[\"latitude\",north],AXIS[\"longitude\",east],ANGLEUNIT[\"degree\",0.0174532925199433]]";

std::string compound_of_utm33() {
  return std::string("COMPD_CS[\"UTM 33 with heights\",") + kUtm33Bare +
         ",VERT_CS[\"some height\",VERT_DATUM[\"some datum\",2005],UNIT[\"metre\",1],AXIS[\"Up\",UP]]]";
}

std::vector<lasw::Point> points() { return std::vector<lasw::Point>(3); }

// A GeoTIFF directory's code: the projected key before the geographic one,
// undefined and user-defined values passed over, and a malformed directory
// read as no code rather than past its end.
TEST(LasCrs, GeoTiffKeys) {
  using Keys = std::vector<std::pair<uint16_t, uint16_t>>;
  struct Case {
    const char* name;
    Keys keys;
    int32_t epsg;
  };
  const Case cases[] = {
      {"projected", {{1024, 1}, {3072, 32633}}, 32633},
      {"geographic", {{1024, 2}, {2048, 4326}}, 4326},
      {"projected wins", {{2048, 4326}, {3072, 2056}}, 2056},
      {"user-defined projected", {{2048, 4258}, {3072, 32767}}, 4258},
      {"model type only", {{1024, 1}}, 0},
      {"zero", {{3072, 0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lasw::Spec s;
    s.vlrs = {lasw::geotiff_keys(c.keys)};
    Opened f(lasw::write(s, points()));
    ASSERT_EQ(f.status, VLF_STATUS_OK) << f.message;
    EXPECT_EQ(f.info().epsg, c.epsg);
    EXPECT_EQ(f.info().crs_source, c.epsg ? VLF_CRS_GEOTIFF : VLF_CRS_NONE);
    EXPECT_EQ(f.info().wkt_bytes, 0u);
  }
  // Key count 5 over one key's bytes, and a value stored elsewhere (a tag
  // location other than 0): no code, and the file still opens.
  lasw::Spec s;
  lasw::Record keys = lasw::geotiff_keys({{3072, 32633}});
  keys.data[6] = 5;
  s.vlrs = {keys};
  Opened over(lasw::write(s, points()));
  ASSERT_EQ(over.status, VLF_STATUS_OK) << over.message;
  EXPECT_EQ(over.info().epsg, 0);
  keys.data[6] = 1;
  keys.data[10] = 0xAF;  // location 34735 + …: not in the directory
  keys.data[11] = 0x87;
  s.vlrs = {keys};
  Opened elsewhere(lasw::write(s, points()));
  ASSERT_EQ(elsewhere.status, VLF_STATUS_OK);
  EXPECT_EQ(elsewhere.info().epsg, 0);
}

// A WKT's code: the one it names, else PROJ's single equivalent, else for a
// compound system its horizontal part; text PROJ cannot read gives 0.
TEST(LasCrs, WktIdentifiedWithProj) {
  struct Case {
    const char* name;
    std::string wkt;
    int32_t epsg;
  };
  const Case cases[] = {
      {"named in the WKT", kLv95Named, 2056},
      {"WKT1 without codes", kUtm33Bare, 32633},
      {"WKT2 without codes", kWgs84Wkt2Bare, 4326},
      {"compound without codes", compound_of_utm33(), 32633},
      {"not WKT", "this is not a coordinate system", 0},
      {"a datum, not a system", "DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lasw::Spec s;
    s.minor = 4;
    s.format = 6;
    s.global_encoding = 0x10;
    s.vlrs = {lasw::wkt_record(c.wkt)};
    Opened f(lasw::write(s, points()));
    ASSERT_EQ(f.status, VLF_STATUS_OK) << f.message;
    const VlfInfo info = f.info();
    EXPECT_EQ(info.epsg, c.epsg);
    EXPECT_EQ(info.crs_source, c.epsg ? VLF_CRS_WKT : VLF_CRS_NONE);
    EXPECT_EQ(info.wkt_bytes, c.wkt.size()) << "the stored NUL is not part of the text";
    std::vector<char> text(c.wkt.size() + 1);
    EXPECT_EQ(vlf_wkt(f.reader, text.data(), static_cast<int32_t>(text.size())), static_cast<int32_t>(c.wkt.size()));
    EXPECT_EQ(std::string(text.data()), c.wkt);
  }
}

// A record padded past the size the reader takes (an EVLR may claim any
// length the file holds: reading it would allocate by the file's word).
lasw::Record oversized(lasw::Record r) {
  r.data.resize(VLF_MAX_WKT_BYTES + 1, 0);
  return r;
}

// Where the WKT lies (a VLR or an EVLR), which source the global encoding's
// WKT bit prefers, the fallback to the other, and VLF_OPEN_NO_PROJ.
TEST(LasCrs, SourcesAndPreference) {
  const lasw::Record keys = lasw::geotiff_keys({{3072, 32633}});
  const lasw::Record wkt = lasw::wkt_record(kLv95Named);
  struct Case {
    const char* name;
    uint16_t encoding;
    std::vector<lasw::Record> vlrs, evlrs;
    uint32_t flags;
    int32_t epsg;
    uint32_t source;
  };
  const Case cases[] = {
      {"WKT in an EVLR", 0x10, {}, {wkt}, 0, 2056, VLF_CRS_WKT},
      {"WKT bit: WKT first", 0x10, {keys, wkt}, {}, 0, 2056, VLF_CRS_WKT},
      {"no WKT bit: keys first", 0, {keys, wkt}, {}, 0, 32633, VLF_CRS_GEOTIFF},
      {"WKT bit, WKT unreadable: keys", 0x10, {keys, lasw::wkt_record("garbage")}, {}, 0, 32633, VLF_CRS_GEOTIFF},
      {"no PROJ: the WKT is not identified", 0x10, {wkt}, {}, VLF_OPEN_NO_PROJ, 0, VLF_CRS_NONE},
      {"no PROJ: the keys still count", 0x10, {wkt, keys}, {}, VLF_OPEN_NO_PROJ, 32633, VLF_CRS_GEOTIFF},
      {"records over 1 MiB are not read", 0x10, {}, {oversized(wkt), oversized(keys)}, 0, 0, VLF_CRS_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lasw::Spec s;
    s.minor = 4;
    s.format = 7;
    s.global_encoding = c.encoding;
    s.vlrs = c.vlrs;
    s.evlrs = c.evlrs;
    Opened f(lasw::write(s, points()), c.flags);
    ASSERT_EQ(f.status, VLF_STATUS_OK) << f.message;
    EXPECT_EQ(f.info().epsg, c.epsg);
    EXPECT_EQ(f.info().crs_source, c.source);
  }
}

}  // namespace
