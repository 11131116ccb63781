// A C++ host of the Windows release that links the five DLLs and the two
// file readers through the release's import libraries (lib/*.lib,
// readers/lib/*.lib), built apart from the project with the release's
// headers only. Returns 0 when every library answers as its
// header says.
#include <cstdio>
#include <cstring>

#include "vorda/e57_file.h"
#include "vorda/e57_pack.h"
#include "vorda/georeference.h"
#include "vorda/index32.h"
#include "vorda/index_delta.h"
#include "vorda/las_file.h"
#include "vorda/point_quantize.h"

int main() {
  int failures = 0;
  auto check = [&failures](bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    failures += ok ? 0 : 1;
  };
  check(vop_raw_point_size() == VOP_RAW_POINT_SIZE && voq_raw_point_size() == VOP_RAW_POINT_SIZE,
        "VordaPointQuantizeNative through its import library");
  check(voep_point_size() == VOEP_RECORD_SIZE && voep_stats_size() == VOEP_STATS_SIZE,
        "VordaE57PackNative through its import library");
  check(idd_max_count() == 16384 && idd_header_bytes() == 8, "VordaIndexDeltaNative through its import library");
  check(id32_expanded_bytes() == 8 && id32_compact_bytes() == 4, "VordaIndex32Native through its import library");
  Transform* handle = nullptr;
  char error[128] = "unset";
  check(vg_create("", 4326, 4978, &handle, error, sizeof error) == 0 && handle == nullptr &&
            std::strcmp(error, "Explicit data directory and positive EPSG codes are required") == 0,
        "VordaGeoreferenceNative through its import library");
  check(vef_record_size() == VEF_RECORD_SIZE && vef_scan_info_size() == VEF_SCAN_INFO_SIZE,
        "VordaE57File through its import library");
  check(vlf_record_size() == VLF_RECORD_SIZE && vlf_info_size() == static_cast<int32_t>(sizeof(VlfInfo)),
        "VordaLasFile through its import library");
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
