/* Catches a public header that does not compile or link as C99: the
 * constant exports, the record sizes and a refused file with its message. */
#include "vorda/las_file.h"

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
  VlfReader* reader = (VlfReader*)1;
  char message[200];

  CHECK(vlf_abi_version() == VLF_ABI_VERSION);
  CHECK(vlf_record_size() == VLF_RECORD_SIZE);
  CHECK(vlf_info_size() == (int32_t)sizeof(VlfInfo));
  CHECK(vlf_record_info_size() == (int32_t)sizeof(VlfRecordInfo));
  CHECK(vlf_open_memory(text, sizeof text - 1, "points.txt", 0, &reader, message, (int32_t)sizeof message) ==
        VLF_STATUS_NOT_LAS);
  CHECK(reader == NULL);
  CHECK(strstr(message, "points.txt") != NULL);
  CHECK(vlf_wkt(NULL, NULL, 0) == -1);
  vlf_close(NULL);
  return 0;
}
