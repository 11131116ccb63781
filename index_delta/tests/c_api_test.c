/* The public header compiled as C99: a run-form list through both calls. */
#include <stdio.h>
#include <string.h>

#include "vorda/index_delta.h"

/* Checks the three constants, encodes a list of consecutive numbers, compares the stream's bytes,
   decodes it back, and returns 1 if any check failed. */
int main(void) {
  const uint64_t list[3] = {10, 11, 12};
  /* Count 3 in two little-endian bytes, version 1, width code 0, then first index 10 in four
     bytes; a run has no payload. */
  const uint8_t expect[8] = {0x03, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00};
  uint8_t stream[16];
  uint64_t back[3];
  uint32_t written = 0, count = 0;
  int failures = 0;

  if (idd_abi_version() != 1 || idd_max_count() != 16384 || idd_header_bytes() != 8) ++failures;
  if (idd_encode(list, sizeof list, 3, stream, sizeof stream, &written) != IDD_STATUS_OK) ++failures;
  if (written != 8 || memcmp(stream, expect, 8) != 0) ++failures;
  if (idd_decode(stream, written, back, sizeof back, &count) != IDD_STATUS_OK) ++failures;
  if (count != 3 || memcmp(back, list, sizeof list) != 0) ++failures;
  if (idd_encode(list, sizeof list, 0, stream, sizeof stream, &written) != IDD_STATUS_BAD_ARGUMENT) ++failures;
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures != 0;
}
