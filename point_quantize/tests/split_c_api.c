/* Proves that the public header compiles as C99 and the split exports link
 * and behave from C. Returns 0, or the number of the first check that
 * failed. */
#include <string.h>

#include "vorda/point_quantize.h"

int main(void) {
  uint8_t state[VOP_STATE_SIZE];
  uint8_t points[2 * VOP_RAW_POINT_SIZE];
  uint8_t lower[2 * VOP_RAW_POINT_SIZE], upper[2 * VOP_RAW_POINT_SIZE];
  double x0 = -1.0, x1 = 1.0;
  memset(points, 0, sizeof points);
  memcpy(points, &x0, sizeof x0);
  memcpy(points + VOP_RAW_POINT_SIZE, &x1, sizeof x1);
  if (vop_abi_version() != 1 || vop_state_size() != VOP_STATE_SIZE || vop_raw_point_size() != VOP_RAW_POINT_SIZE ||
      vop_memory_capacity() != VOP_MEMORY_CAPACITY || vopi_abi_version() != 1 || vopi_index_size() != VOPI_INDEX_SIZE ||
      vopi_memory_capacity() != VOPI_MEMORY_CAPACITY || vopi2_abi_version() != 1)
    return 1;
  if (vop_init(state, 2, 0, 0, 0.0) != VOP_STATUS_OK) return 2;
  if (vop_block(state, points, (int32_t)sizeof points, 2, NULL, 0, lower, (int32_t)sizeof lower, upper,
                (int32_t)sizeof upper) != VOP_STATUS_OK)
    return 3;
  if (memcmp(lower, points, VOP_RAW_POINT_SIZE) != 0) return 4;
  if (memcmp(upper, points + VOP_RAW_POINT_SIZE, VOP_RAW_POINT_SIZE) != 0) return 5;
  if (vop_init(NULL, 2, 0, 0, 0.0) != VOP_STATUS_BAD_ARGUMENT) return 6;
  return 0;
}
