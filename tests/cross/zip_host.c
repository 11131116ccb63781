/* A C host of the Windows release, built apart from the project with the
 * release's headers only: it loads the five DLLs from the release's bin
 * folder by LoadLibraryExW, finds their exports by name, calls each, and
 * reads each DLL's version resource. The release folder is the parent of the
 * folder holding zip_host.exe's DLLs, given as the program's one argument
 * (UTF-16, so a name with non-ASCII characters works). Prints one line per
 * check and returns 0 when all pass. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "vorda/e57_pack.h"
#include "vorda/georeference.h"
#include "vorda/index32.h"
#include "vorda/index_delta.h"
#include "vorda/point_quantize.h"

typedef int32_t (*EncodeFn)(const uint8_t*, int32_t, int32_t, int32_t, const double*, const double*, uint8_t*, int32_t,
                            double*, int32_t*, int32_t*);
typedef int32_t (*PackFn)(const uint8_t*, uint32_t, uint8_t*, int32_t, uint32_t, int32_t, E57PackStats*);
typedef int32_t (*DeltaEncodeFn)(const void*, int64_t, int32_t, uint8_t*, int64_t, uint32_t*);
typedef int32_t (*DeltaDecodeFn)(const uint8_t*, int64_t, void*, int64_t, uint32_t*);
typedef int32_t (*Index32Fn)(void*, int64_t, uint64_t);
typedef int32_t (*CreateFn)(const char*, int32_t, int32_t, Transform**, char*, int32_t);
typedef void (*DestroyFn)(Transform*);
typedef int32_t (*TransformFn)(Transform*, double, double, double, double*, double*, double*, char*, int32_t);
typedef int32_t (*UndulationFn)(Transform*, double, double, double*, char*, int32_t);

static int failures = 0;

static void check(int ok, const char* what) {
  printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

static wchar_t release[MAX_PATH];

static HMODULE load(const wchar_t* dll) {
  wchar_t path[MAX_PATH];
  swprintf(path, MAX_PATH, L"%ls\\bin\\%ls.dll", release, dll);
  /* The DLL's own folder is searched for its dependencies (PROJ's DLL). */
  HMODULE module = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  char name[128];
  snprintf(name, sizeof name, "LoadLibraryExW %ls", dll);
  check(module != NULL, name);
  return module;
}

/* void (*)(void) is the generic function pointer: cast from FARPROC to it,
 * then to the export's own type. */
typedef void (*Proc)(void);

static Proc find(HMODULE module, const char* name) {
  Proc proc = module != NULL ? (Proc)GetProcAddress(module, name) : NULL;
  char what[128];
  snprintf(what, sizeof what, "GetProcAddress %s", name);
  check(proc != NULL, what);
  return proc;
}

/* The DLL's VERSIONINFO holds the headers' release, in its fixed part and
 * as the ProductVersion string. */
static void check_version(const wchar_t* dll) {
  wchar_t path[MAX_PATH];
  swprintf(path, MAX_PATH, L"%ls\\bin\\%ls.dll", release, dll);
  char what[160];
  snprintf(what, sizeof what, "version resource of %ls is %s", dll, VORDA_VERSION);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  static uint8_t info[8192];
  VS_FIXEDFILEINFO* fixed = NULL;
  wchar_t* product = NULL;
  UINT length = 0;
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

static void put_double(uint8_t* p, double v) { memcpy(p, &v, 8); /* x86-64: little-endian */ }

static void e57_and_quantize(HMODULE e57, HMODULE quantize) {
  PackFn pack = (PackFn)find(e57, "voep_pack");
  EncodeFn encode = (EncodeFn)find(quantize, "voq_encode_scalar");
  if (pack == NULL || encode == NULL) return;
  /* One record, colour invalid: packed with the stand-in colour. */
  uint8_t record[VOEP_RECORD_SIZE] = {0};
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
  char data_dir[4 * MAX_PATH];
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, data_dir, sizeof data_dir, NULL, NULL);
  printf("data directory (UTF-8): %s\n", data_dir);
  Transform* handle = NULL;
  char error[256] = "unset";
  int32_t ok = create(data_dir, 4326, 4978, &handle, error, sizeof error);
  check(ok == 1 && handle != NULL && error[0] == '\0', "vg_create on the release's data directory");
  if (!ok) {
    printf("  %s\n", error);
    return;
  }
  double x = 0.0, y = 0.0, z = 0.0;
  ok = transform(handle, 0.0, 0.0, 0.0, &x, &y, &z, error, sizeof error);
  check(ok == 1 && x == 6378137.0 && y == 0.0 && z == 0.0, "vg_transform_xyz: 0 E 0 N lies on the equator's radius");
  double n = 0.0;
  ok = undulation(handle, 0.0, 0.0, &n, error, sizeof error);
  check(ok == 1 && n > 17.0 && n < 17.3, "vg_egm96_undulation with the release's grid (17.16 m at 0 E 0 N)");
  destroy(handle);
  swprintf(wide, MAX_PATH, L"%ls\\share", release);
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, data_dir, sizeof data_dir, NULL, NULL);
  ok = create(data_dir, 4326, 4978, &handle, error, sizeof error);
  check(ok == 0 && handle == NULL && error[0] != '\0', "vg_create refuses a folder without proj.db");
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: zip_host RELEASE-FOLDER\n");
    return 2;
  }
  wcsncpy(release, argv[1], MAX_PATH - 1);
  static const wchar_t* dlls[] = {L"VordaPointQuantizeNative", L"VordaE57PackNative", L"VordaIndexDeltaNative",
                                  L"VordaIndex32Native", L"VordaGeoreferenceNative"};
  HMODULE modules[5];
  for (int i = 0; i < 5; ++i) {
    modules[i] = load(dlls[i]);
    check_version(dlls[i]);
  }
  e57_and_quantize(modules[1], modules[0]);
  indices(modules[2], modules[3]);
  georeference(modules[4]);
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
