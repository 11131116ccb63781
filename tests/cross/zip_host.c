/* A C host of the Windows release, built apart from the project with the
 * release's headers only: it loads the five DLLs from the release's bin
 * folder and the two file readers from readers\bin by LoadLibraryExW, finds
 * their exports by name, calls each, and reads each DLL's version resource.
 * The readers read an E57 file and a LAS file it writes itself, both by
 * UTF-8 paths with non-ASCII characters. The release folder is the
 * program's first argument, the E57 file its second (UTF-16, so names with
 * non-ASCII characters work). Prints one line per check and returns 0 when
 * all pass. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "vorda/e57_file.h"
#include "vorda/e57_pack.h"
#include "vorda/georeference.h"
#include "vorda/index32.h"
#include "vorda/index_delta.h"
#include "vorda/las_file.h"
#include "vorda/point_quantize.h"

/* Loads the release's DLLs as an outside program would and checks small known results from their
   exports. wmain stores the release folder first, since load and check_version build their paths
   from it, then passes the module handles to one function per library area. Those functions look
   up exports through find and return early if one is NULL, so a missing DLL or export is reported
   and not called. Outcomes go through check, whose count of failures sets the exit code: 0, or 1
   after a failure, with 2 for a wrong argument count. */
typedef int32_t (*EncodeFn)(const uint8_t*, int32_t, int32_t, int32_t, const double*, const double*, uint8_t*, int32_t,
                            double*, int32_t*, int32_t*);
/* GetProcAddress gives no type information, so these types must match the exports' declarations in
   the headers by hand; a cast to the wrong one would still compile. */
typedef int32_t (*PackFn)(const uint8_t*, uint32_t, uint8_t*, int32_t, uint32_t, int32_t, E57PackStats*);
typedef int32_t (*DeltaEncodeFn)(const void*, int64_t, int32_t, uint8_t*, int64_t, uint32_t*);
typedef int32_t (*DeltaDecodeFn)(const uint8_t*, int64_t, void*, int64_t, uint32_t*);
typedef int32_t (*Index32Fn)(void*, int64_t, uint64_t);
typedef int32_t (*CreateFn)(const char*, int32_t, int32_t, Transform**, char*, int32_t);
typedef void (*DestroyFn)(Transform*);
typedef int32_t (*TransformFn)(Transform*, double, double, double, double*, double*, double*, char*, int32_t);
typedef int32_t (*UndulationFn)(Transform*, double, double, double*, char*, int32_t);
typedef int32_t (*VefOpenFn)(const char*, VefReader**, char*, int32_t);
typedef int32_t (*VefCountFn)(const VefReader*);
typedef int32_t (*VefInfoFn)(const VefReader*, int32_t, VefScanInfo*);
typedef int32_t (*VefBeginFn)(VefReader*, int32_t);
typedef int32_t (*VefReadFn)(VefReader*, uint8_t*, int64_t, int32_t, int32_t*);
typedef void (*VefCloseFn)(VefReader*);
typedef int32_t (*VlfOpenFn)(const char*, uint32_t, VlfReader**, char*, int32_t);
typedef int32_t (*VlfInfoFn)(const VlfReader*, VlfInfo*);
typedef int32_t (*VlfReadFn)(VlfReader*, uint8_t*, int64_t, int32_t, int32_t*);
typedef void (*VlfCloseFn)(VlfReader*);

static int failures = 0;

static void check(int ok, const char* what) {
  printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

static wchar_t release[MAX_PATH];

/* A DLL of the release's folder `folder` (bin or readers\bin), loaded with
 * `flags`. LOAD_WITH_ALTERED_SEARCH_PATH looks for its dependencies (PROJ's
 * DLL) in its own folder first; LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
 * LOAD_LIBRARY_SEARCH_DEFAULT_DIRS there and in the folders given to
 * AddDllDirectory. */
static HMODULE load(const wchar_t* folder, const wchar_t* dll, DWORD flags) {
  wchar_t path[MAX_PATH];
  swprintf(path, MAX_PATH, L"%ls\\%ls\\%ls.dll", release, folder, dll);
  /* The flags govern where the DLL's own dependencies are sought; path names the DLL itself. A
     failed load is counted here and its NULL handed back, which find accepts. */
  HMODULE module = LoadLibraryExW(path, NULL, flags);
  char name[128];
  snprintf(name, sizeof name, "LoadLibraryExW %ls", dll);
  check(module != NULL, name);
  return module;
}

/* void (*)(void) is the generic function pointer: cast from FARPROC to it,
 * then to the export's own type. */
typedef void (*Proc)(void);

/* A NULL module counts as a failure for each export sought in it. Callers do their lookups before
   testing any, so one run names each export missing from the group. */
static Proc find(HMODULE module, const char* name) {
  Proc proc = module != NULL ? (Proc)GetProcAddress(module, name) : NULL;
  char what[128];
  snprintf(what, sizeof what, "GetProcAddress %s", name);
  check(proc != NULL, what);
  return proc;
}

/* The DLL's VERSIONINFO holds the headers' release, in its fixed part and
 * as the ProductVersion string. */
static void check_version(const wchar_t* folder, const wchar_t* dll) {
  wchar_t path[MAX_PATH];
  swprintf(path, MAX_PATH, L"%ls\\%ls\\%ls.dll", release, folder, dll);
  char what[160];
  snprintf(what, sizeof what, "version resource of %ls is %s", dll, VORDA_VERSION);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  /* A resource larger than this fails the check instead of being read. The pointers VerQueryValueW
     returns lie inside this array and need no freeing. */
  static uint8_t info[8192];
  VS_FIXEDFILEINFO* fixed = NULL;
  wchar_t* product = NULL;
  UINT length = 0;
  /* Each step needs the one before, so && must stop at the first failure: fixed is read after its
     query succeeded, and product is set last. The fixed part holds two 16-bit numbers per word, so
     version 1.2.3 needs MS 0x00010002 and LS 0x00030000. 040904b0 selects the US English, Unicode
     string table. */
  int ok = size > 0 && size <= sizeof info && GetFileVersionInfoW(path, 0, size, info) &&
           VerQueryValueW(info, L"\\", (void**)&fixed, &length) && length >= sizeof *fixed &&
           fixed->dwFileVersionMS == ((DWORD)VORDA_VERSION_MAJOR << 16 | VORDA_VERSION_MINOR) &&
           fixed->dwFileVersionLS == ((DWORD)VORDA_VERSION_PATCH << 16) &&
           VerQueryValueW(info, L"\\StringFileInfo\\040904b0\\ProductVersion", (void**)&product, &length);
  if (ok) {
    wchar_t want[32];
    swprintf(want, 32, L"%hs", VORDA_VERSION);
    ok = wcscmp(product, want) == 0;
  }
  check(ok, what);
}

/* memcpy allows any alignment, which the LAS header needs: its first scale lies at byte 131. */
static void put_double(uint8_t* p, double v) { memcpy(p, &v, 8); /* x86-64: little-endian */ }

static void e57_and_quantize(HMODULE e57, HMODULE quantize) {
  PackFn pack = (PackFn)find(e57, "voep_pack");
  EncodeFn encode = (EncodeFn)find(quantize, "voq_encode_scalar");
  if (pack == NULL || encode == NULL) return;
  /* One record, colour invalid: packed with the stand-in colour. */
  uint8_t record[VOEP_RECORD_SIZE] = {0};
  /* Offsets into the record: the coordinates at 0, 8 and 16, the intensity as a double at 24, and
     at 35 the flag that marks the colour invalid. */
  put_double(record, 1.25);
  put_double(record + 8, 2.5);
  put_double(record + 16, 3.75);
  put_double(record + 24, 7.0);
  record[35] = 1;
  uint8_t point[VOEP_RAW_POINT_SIZE];
  E57PackStats stats;
  int32_t status = pack(record, 1, point, sizeof point, VOEP_ACCEPT_ALL, 1, &stats);
  check(status == VOEP_STATUS_OK && stats.packed == 1 && point[24] == VOEP_INVALID_COLOUR && point[27] == 7 &&
            memcmp(point, record, 24) == 0,
        "voep_pack packs a record");
  /* At the box minimum every count is 0; the tail bytes are copied. */
  const double lo[3] = {1.25, 2.5, 3.75}, hi[3] = {2.0, 3.0, 4.0};
  uint8_t out[11];
  double max_error = 0.0;
  int32_t failed_index = 0, failed_axis = 0;
  status = encode(point, sizeof point, 1, 11, lo, hi, out, sizeof out, &max_error, &failed_index, &failed_axis);
  /* Layout of the 11 bytes: three 2-byte counts, then the raw point's bytes 24 to 28, which are
     the three colour bytes, the intensity and a zero. */
  const uint8_t want[11] = {0, 0, 0, 0, 0, 0, VOEP_INVALID_COLOUR, VOEP_INVALID_COLOUR, VOEP_INVALID_COLOUR, 7, 0};
  check(status == VOQ_STATUS_OK && memcmp(out, want, sizeof want) == 0 && failed_index == -1,
        "voq_encode_scalar encodes it");
}

static void indices(HMODULE delta, HMODULE index32) {
  DeltaEncodeFn encode = (DeltaEncodeFn)find(delta, "idd_encode");
  DeltaDecodeFn decode = (DeltaDecodeFn)find(delta, "idd_decode");
  Index32Fn pack = (Index32Fn)find(index32, "id32_pack_sse2");
  Index32Fn unpack = (Index32Fn)find(index32, "id32_unpack_scalar");
  if (encode == NULL || decode == NULL || pack == NULL || unpack == NULL) return;
  /* The last value is above 2^31, so code that treated an index as signed would break the round
     trip, and the last gap, 3999999900, is far longer than the others. */
  const uint64_t list[4] = {5, 7, 100, 4000000000u};
  uint8_t stream[64];
  uint64_t back[4] = {0};
  uint32_t written = 0, count = 0;
  int32_t status = encode(list, sizeof list, 4, stream, sizeof stream, &written);
  status |= decode(stream, written, back, sizeof back, &count);
  check(status == 0 && count == 4 && memcmp(back, list, sizeof list) == 0, "idd_encode and idd_decode round-trip");
  uint64_t buffer[4];
  memcpy(buffer, list, sizeof list);
  status = pack(buffer, sizeof buffer, 4);
  uint32_t compact[4];
  memcpy(compact, buffer, sizeof compact);
  /* Judged before unpacking, which overwrites both the buffer and status. */
  const int packed = status == ID32_STATUS_OK && compact[0] == 5 && compact[3] == 4000000000u;
  status = unpack(buffer, sizeof buffer, 4);
  check(packed && status == ID32_STATUS_OK && memcmp(buffer, list, sizeof list) == 0,
        "id32_pack_sse2 and id32_unpack_scalar round-trip");
}

static void georeference(HMODULE geo) {
  CreateFn create = (CreateFn)find(geo, "vg_create");
  DestroyFn destroy = (DestroyFn)find(geo, "vg_destroy");
  TransformFn transform = (TransformFn)find(geo, "vg_transform_xyz");
  UndulationFn undulation = (UndulationFn)find(geo, "vg_egm96_undulation");
  if (create == NULL || destroy == NULL || transform == NULL || undulation == NULL) return;
  wchar_t wide[MAX_PATH];
  swprintf(wide, MAX_PATH, L"%ls\\share\\proj", release);
  /* A UTF-16 unit needs at most three bytes in UTF-8, so this size suffices for a MAX_PATH path
     and its terminator, which the length -1 below includes. */
  char data_dir[4 * MAX_PATH];
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, data_dir, sizeof data_dir, NULL, NULL);
  printf("data directory (UTF-8): %s\n", data_dir);
  Transform* handle = NULL;
  /* Starts non-empty so that the empty text tested after the call shows that vg_create cleared it. */
  char error[256] = "unset";
  int32_t ok = create(data_dir, 4326, 4978, &handle, error, sizeof error);
  check(ok == 1 && handle != NULL && error[0] == '\0', "vg_create on the release's data directory");
  if (!ok) {
    printf("  %s\n", error);
    return;
  }
  double x = 0.0, y = 0.0, z = 0.0;
  ok = transform(handle, 0.0, 0.0, 0.0, &x, &y, &z, error, sizeof error);
  /* Longitude, latitude and height 0 lie on the X axis of the geocentric frame at the WGS 84
     semi-major axis, 6378137 m; the comparison is exact. */
  check(ok == 1 && x == 6378137.0 && y == 0.0 && z == 0.0, "vg_transform_xyz: 0 E 0 N lies on the equator's radius");
  double n = 0.0;
  ok = undulation(handle, 0.0, 0.0, &n, error, sizeof error);
  check(ok == 1 && n > 17.0 && n < 17.3, "vg_egm96_undulation with the release's grid (17.16 m at 0 E 0 N)");
  destroy(handle);
  swprintf(wide, MAX_PATH, L"%ls\\share", release);
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, data_dir, sizeof data_dir, NULL, NULL);
  /* handle still holds the destroyed pointer here, so the NULL tested below proves that a failed
     vg_create resets it. Nothing is left to destroy. */
  ok = create(data_dir, 4326, 4978, &handle, error, sizeof error);
  check(ok == 0 && handle == NULL && error[0] != '\0', "vg_create refuses a folder without proj.db");
}

/* A UTF-16 path as the UTF-8 text the readers take. */
static void to_utf8(const wchar_t* wide, char* utf8, int bytes) {
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, bytes, NULL, NULL);
}

static void e57_file(HMODULE reader, const wchar_t* file) {
  VefOpenFn open = (VefOpenFn)find(reader, "vef_open");
  VefCountFn count = (VefCountFn)find(reader, "vef_scan_count");
  VefInfoFn info = (VefInfoFn)find(reader, "vef_scan_info");
  VefBeginFn begin = (VefBeginFn)find(reader, "vef_begin_scan");
  VefReadFn read = (VefReadFn)find(reader, "vef_read");
  VefCloseFn close = (VefCloseFn)find(reader, "vef_close");
  if (open == NULL || count == NULL || info == NULL || begin == NULL || read == NULL || close == NULL) return;
  char path[4 * MAX_PATH], message[512] = "unset";
  to_utf8(file, path, sizeof path);
  VefReader* r = NULL;
  int32_t status = open(path, &r, message, sizeof message);
  check(status == VEF_STATUS_OK, "vef_open of the sample by its UTF-8 path");
  if (status != VEF_STATUS_OK) {
    printf("  %s\n", message);
    return;
  }
  /* Every scan read to its end gives the records its XML promises. */
  static uint8_t records[1024 * VEF_RECORD_SIZE];
  uint64_t promised = 0, got = 0;
  const int32_t scans = count(r);
  for (int32_t s = 0; s < scans; ++s) {
    VefScanInfo scan;
    int32_t n = 0;
    /* info gives the record count and begin selects the scan; read is then called until it
       succeeds with n = 0, which marks the scan's end. */
    if (info(r, s, &scan) != VEF_STATUS_OK || begin(r, s) != VEF_STATUS_OK) break;
    promised += scan.record_count;
    while ((status = read(r, records, sizeof records, 1024, &n)) == VEF_STATUS_OK && n > 0) got += (uint64_t)n;
    /* Leaves the outer loop too, since the next scan's reads would overwrite the failed status
       that the final check tests. */
    if (status != VEF_STATUS_OK) break;
  }
  printf("E57 sample: %d scans, %llu of %llu records\n", scans, (unsigned long long)got, (unsigned long long)promised);
  check(scans == 2 && status == VEF_STATUS_OK && got == promised && got > 0, "vef_read reads every scan");
  close(r);
}

static void put16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }
static void put32(uint8_t* p, uint32_t v) { put16(p, v), put16(p + 2, v >> 16); }

/* A LAS 1.2 file of three points of format 2 (colour) at 1 mm scale, its
 * CRS a WKT without an EPSG code that PROJ must identify from the release's
 * proj.db (found from its DLL as ..\share\proj). */
static int write_las(const wchar_t* file) {
  static const char wkt[] =
      "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
      "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_"
      "Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_"
      "factor\",0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
  /* kWkt counts the terminating null, which goes into the file with the text. kHeader and kVlr are
     the sizes of the LAS 1.2 file header and of a variable length record's header. */
  enum { kHeader = 227, kVlr = 54, kWkt = sizeof wkt, kPoint = 26, kPoints = 3 };
  static uint8_t las[kHeader + kVlr + kWkt + kPoints * kPoint];
  const double scale = 0.001, offset[3] = {500000.0, 5000000.0, 0.0};
  memset(las, 0, sizeof las);
  memcpy(las, "LASF", 4);
  las[24] = 1, las[25] = 2;
  put16(las + 94, kHeader);
  /* The points begin after the header and the one WKT record; this offset must follow the sizes
     above, or a reader would take WKT bytes for points. */
  put32(las + 96, kHeader + kVlr + kWkt);
  put32(las + 100, 1);
  las[104] = 2;
  put16(las + 105, kPoint);
  put32(las + 107, kPoints);
  for (int a = 0; a < 3; ++a) {
    put_double(las + 131 + 8 * a, scale);
    put_double(las + 155 + 8 * a, offset[a]);
  }
  uint8_t* vlr = las + kHeader;
  /* The name takes 15 of its 16 bytes and stays null-terminated through the memset. Under it, 2112
     is the LAS record ID for a coordinate system in WKT. */
  memcpy(vlr + 2, "LASF_Projection", 15);
  put16(vlr + 18, 2112);
  put16(vlr + 20, kWkt);
  memcpy(vlr + kVlr, wkt, kWkt);
  for (int i = 0; i < kPoints; ++i) {
    uint8_t* p = las + kHeader + kVlr + kWkt + i * kPoint;
    /* Stored integers are coordinate minus offset, divided by scale. Point 2 has 2250, -4000 and
       10, which give X 500002.25, Y 4999996 and Z 0.01. The cast keeps a negative value's two's
       complement bits: -4000 is stored as 0xFFFFF060. */
    put32(p, (uint32_t)(1000 * i + 250)), put32(p + 4, (uint32_t)(-2000 * i)), put32(p + 8, (uint32_t)(5 * i));
    put16(p + 12, 65535);
    /* Multiplying by 256 puts the value in the high byte, so point 2 has red 5120 and reads back
       as 20. */
    put16(p + 20, 256 * (uint32_t)(10 * i)), put16(p + 22, 256 * 200), put16(p + 24, 65535);
  }
  FILE* f = _wfopen(file, L"wb");
  int ok = f != NULL && fwrite(las, 1, sizeof las, f) == sizeof las;
  /* Closing flushes buffered bytes, so a write error may not appear until now; the file is closed
     even when fwrite fell short. */
  if (f != NULL) ok &= fclose(f) == 0;
  return ok;
}

static double get_double(const uint8_t* p) {
  double v;
  memcpy(&v, p, 8);
  return v;
}

static void las_file(HMODULE reader, const wchar_t* file) {
  VlfOpenFn open = (VlfOpenFn)find(reader, "vlf_open");
  VlfInfoFn info = (VlfInfoFn)find(reader, "vlf_info");
  VlfReadFn read = (VlfReadFn)find(reader, "vlf_read");
  VlfCloseFn close = (VlfCloseFn)find(reader, "vlf_close");
  if (open == NULL || info == NULL || read == NULL || close == NULL) return;
  check(write_las(file), "a LAS file written by its UTF-16 path");
  char path[4 * MAX_PATH], message[512] = "unset";
  to_utf8(file, path, sizeof path);
  VlfReader* r = NULL;
  int32_t status = open(path, 0, &r, message, sizeof message);
  check(status == VLF_STATUS_OK, "vlf_open of it by its UTF-8 path");
  if (status != VLF_STATUS_OK) {
    printf("  %s\n", message);
    return;
  }
  VlfInfo about;
  status = info(r, &about);
  printf("LAS file: %llu points, EPSG %d\n", (unsigned long long)about.point_count, (int)about.epsg);
  check(status == VLF_STATUS_OK && about.point_count == 3 && about.epsg == 32633,
        "vlf_info: three points, the WKT identified as EPSG 32633 with the release's proj.db");
  uint8_t records[4 * VLF_RECORD_SIZE];
  int32_t n = 0;
  status = read(r, records, sizeof records, 4, &n);
  const uint8_t* last = records + 2 * VLF_RECORD_SIZE;
  const double z = get_double(last + 16);
  /* Point 2 is compared with the values write_las gave it. X and Y are tested exactly, while Z has
     a tolerance, since 10 * 0.001 need not equal the literal 0.01. */
  check(status == VLF_STATUS_OK && n == 3 && get_double(last) == 500002.25 && get_double(last + 8) == 4999996.0 &&
            z > 0.00999 && z < 0.01001 && last[32] == 20 && last[33] == 200 && last[34] == 255,
        "vlf_read: coordinates scaled and offset, 16-bit colours to their high byte");
  close(r);
}

static void readers(const wchar_t* e57) {
  /* The LAS reader needs PROJ's DLL of bin. */
  wchar_t bin[MAX_PATH];
  swprintf(bin, MAX_PATH, L"%ls\\bin", release);
  /* Must come before the loads below, whose default-directories flag includes folders added this
     way. The call needs an absolute path, so the release folder has to be given as one. */
  check(AddDllDirectory(bin) != NULL, "AddDllDirectory of the release's bin");
  static const wchar_t* dlls[] = {L"VordaE57File", L"VordaLasFile"};
  HMODULE modules[2];
  for (int i = 0; i < 2; ++i) {
    modules[i] = load(L"readers\\bin", dlls[i], LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    check_version(L"readers\\bin", dlls[i]);
  }
  e57_file(modules[0], e57);
  /* Beside the E57 file, a name with characters of several scripts. */
  static const wchar_t name[] = L"nuage \u00e9t\u00e9 \u03a9 \u6e2c.las";
  wchar_t las[MAX_PATH];
  const wchar_t* slash = wcsrchr(e57, L'\\');
  /* Length of the folder part with its backslash: 8 for C:\data\a.e57. Without a backslash it is
     0, and the LAS file goes to the current directory. */
  const size_t folder = slash != NULL ? (size_t)(slash + 1 - e57) : 0;
  if (modules[1] == NULL || folder + sizeof name / sizeof name[0] > MAX_PATH) return;
  wcsncpy(las, e57, folder);
  wcscpy(las + folder, name);
  las_file(modules[1], las);
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: zip_host RELEASE-FOLDER SAMPLE.e57\n");
    return 2;
  }
  /* release is static and starts as zeros, so leaving its last element untouched keeps it
     terminated even if the argument is too long. */
  wcsncpy(release, argv[1], MAX_PATH - 1);
  static const wchar_t* dlls[] = {L"VordaPointQuantizeNative", L"VordaE57PackNative", L"VordaIndexDeltaNative",
                                  L"VordaIndex32Native", L"VordaGeoreferenceNative"};
  HMODULE modules[5];
  for (int i = 0; i < 5; ++i) {
    modules[i] = load(L"bin", dlls[i], LOAD_WITH_ALTERED_SEARCH_PATH);
    check_version(L"bin", dlls[i]);
  }
  /* The indices refer to positions in dlls above; changing that order means changing these calls. */
  e57_and_quantize(modules[1], modules[0]);
  indices(modules[2], modules[3]);
  georeference(modules[4]);
  readers(argv[2]);
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
