/* Compiled as C: the public header must stand on its own in C99, and the
 * encoder must be callable through it. Returns 0, or the line of the first
 * check that failed. */
#include <string.h>

#include "vorda/point_quantize.h"

#define CHECK(cond)               \
  do {                            \
    if (!(cond)) return __LINE__; \
  } while (0)

int main(void) {
  /* x = 0.5, y = 0.25, z = 0.0 as little-endian doubles, then 5 bytes. */
  uint8_t points[29];
  const double xyz[3] = {0.5, 0.25, 0.0};
  const double box_min[3] = {0.0, 0.0, 0.0};
  const double box_max[3] = {1.0, 1.0, 1.0};
  const uint8_t expected[11] = {0x13, 0x88, 0x09, 0xC4, 0x00, 0x00, 9, 8, 7, 6, 5};
  uint8_t out[11];
  double max_error = 0.0;
  int32_t failed_index = 0, failed_axis = 0;
  int k, b;

  for (k = 0; k < 3; ++k) {
    uint64_t bits;
    memcpy(&bits, &xyz[k], 8);
    for (b = 0; b < 8; ++b) points[8 * k + b] = (uint8_t)(bits >> (8 * b));
  }
  points[24] = 9, points[25] = 8, points[26] = 7, points[27] = 6, points[28] = 5;

  CHECK(voq_abi_version() == 1);
  CHECK(voq_raw_point_size() == 29);
  CHECK(voq_encode_scalar(points, 29, 1, 11, box_min, box_max, out, 11, &max_error, &failed_index, &failed_axis) ==
        VOQ_STATUS_OK);
  CHECK(memcmp(out, expected, 11) == 0);
  CHECK(failed_index == -1 && failed_axis == -1);
  memset(out, 0, sizeof out);
  CHECK(voq_encode_sse2(points, 29, 1, 11, box_min, box_max, out, 11, &max_error, &failed_index, &failed_axis) ==
        VOQ_STATUS_OK);
  CHECK(memcmp(out, expected, 11) == 0);
  CHECK(voq_encode_sse2(points, 29, 1, 12, box_min, box_max, out, 11, &max_error, &failed_index, &failed_axis) ==
        VOQ_STATUS_BAD_ARGUMENT);
  return 0;
}
