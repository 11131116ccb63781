/* Catches a public header that does not compile or link as C99: constant
 * exports, the struct layouts and one pack call through the C interface. */
#include "vorda/e57_pack.h"

#include <stdio.h>
#include <string.h>

/* Returns 1 from the enclosing function at the first failure, so it fits only functions returning
   int; the do-while makes it one statement, even under an unbraced if. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                                \
    }                                                                          \
  } while (0)

int main(void) {
  E57Record rec[2];
  uint8_t points[2 * VOEP_RAW_POINT_SIZE];
  E57PackStats stats;
  double x;

  CHECK(voep_abi_version() == VOEP_ABI_VERSION);
  /* The library's sizes against this C compiler's sizeof, so padding added to either struct shows. */
  CHECK(voep_point_size() == (int32_t)sizeof(E57Record));
  CHECK(voep_stats_size() == (int32_t)sizeof(E57PackStats));

  /* Clears the flags and reserved bytes too: a nonzero reserved byte would reject the record. */
  memset(rec, 0, sizeof rec);
  rec[0].x = 1.5;
  rec[0].y = -2.0;
  rec[0].z = 3.25;
  rec[0].intensity = 77.0;
  rec[0].red = 10;
  rec[0].green = 20;
  rec[0].blue = 30;
  rec[1] = rec[0];
  /* Skipped, not rejected: it counts as consumed but adds no point. */
  rec[1].point_invalid = 1;

  memset(points, 0xEE, sizeof points);
  CHECK(voep_pack((const uint8_t*)rec, 2, points, (int32_t)sizeof points, VOEP_ACCEPT_ALL, 2, &stats) ==
        VOEP_STATUS_OK);
  CHECK(stats.consumed == 2 && stats.packed == 1 && stats.skipped == 1 && stats.reserved == 0);
  CHECK(stats.min_x == 1.5 && stats.max_x == 1.5 && stats.min_y == -2.0 && stats.max_z == 3.25);
  /* Copied out because the byte array need not be aligned for a double. */
  memcpy(&x, points, sizeof x);
  CHECK(x == 1.5);
  CHECK(points[24] == 10 && points[25] == 20 && points[26] == 30 && points[27] == 77 && points[28] == 0);
  /* The skipped record must leave the second slot's fill intact. */
  CHECK(points[VOEP_RAW_POINT_SIZE] == 0xEE);

  /* 16 is one past the largest accept mask, 15. */
  CHECK(voep_pack((const uint8_t*)rec, 2, points, (int32_t)sizeof points, 16u, 2, &stats) == VOEP_STATUS_BAD_ARGUMENT);
  puts("ok");
  return 0;
}
