/* Compiled as C: the public header must be plain C99, and the exports must
 * behave from C as the header promises. Returns 0 when they do. */
#include <string.h>

#include "vorda/georeference.h"

int main(void) {
  Transform* handle = (Transform*)&handle;
  char error[80];
  int ok = 1;
  ok &= vg_create("", 4326, 4978, &handle, error, (int32_t)sizeof error) == 0;
  ok &= handle == NULL;
  ok &= strcmp(error, "Explicit data directory and positive EPSG codes are required") == 0;
  ok &= vg_crs_info(NULL, 0, NULL, NULL, NULL, NULL, NULL, 0) == 0;
  ok &= vg_transform_xyz(NULL, 0.0, 0.0, 0.0, NULL, NULL, NULL, error, (int32_t)sizeof error) == 0;
  ok &= strcmp(error, "Invalid handle or output pointer") == 0;
  vg_destroy(NULL);
  return ok ? 0 : 1;
}
