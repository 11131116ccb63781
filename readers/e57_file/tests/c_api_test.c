/* Catches a public header that does not compile or link as C99: the
 * constant exports, the scan description's size and a refused buffer with
 * its message. */
#include "vorda/e57_file.h"

#include <stdio.h>
#include <string.h>

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                                \
    }                                                                          \
  } while (0)

int main(void) {
  static const uint8_t text[] = "x y z\n1 2 3\n";
  VefReader* reader = (VefReader*)1;
  char message[200];

  CHECK(vef_abi_version() == VEF_ABI_VERSION);
  CHECK(vef_record_size() == VEF_RECORD_SIZE);
  CHECK(vef_scan_info_size() == (int32_t)sizeof(VefScanInfo));
  CHECK(vef_open_memory(text, sizeof text - 1, "points.txt", &reader, message, (int32_t)sizeof message) ==
        VEF_STATUS_NOT_E57);
  CHECK(reader == NULL);
  CHECK(strstr(message, "points.txt") != NULL);
  CHECK(vef_scan_count(NULL) == -1);
  vef_close(NULL);
  return 0;
}
