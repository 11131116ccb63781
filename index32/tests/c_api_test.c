/* Compiled as C99: the public header must work from C, and its exports must
 * link and behave from a C caller. Returns 0, or the number of the first
 * check that failed. */
#include <string.h>

#include "vorda/index32.h"

int main(void) {
  /* Three expanded indices, little-endian, then packed and unpacked again. */
  unsigned char buf[24] = {7, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
  unsigned char before[24];
  static const unsigned char compact[12] = {7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0};
  enum id32_status s;

  memcpy(before, buf, sizeof buf);
  if (id32_abi_version() != 1) return 1;
  if (id32_expanded_bytes() != 8 || id32_compact_bytes() != 4) return 2;
  s = (enum id32_status)id32_pack_scalar(buf, (int64_t)sizeof buf, 3);
  if (s != ID32_STATUS_OK || memcmp(buf, compact, sizeof compact) != 0) return 3;
  if (id32_unpack_sse2(buf, (int64_t)sizeof buf, 3) != ID32_STATUS_OK) return 4;
  if (memcmp(buf, before, sizeof buf) != 0) return 5;
  if (id32_pack_sse2(NULL, 0, 1) != ID32_STATUS_BAD_LENGTH) return 6;
  return 0;
}
