/* Compiled as C: the public header must be plain C99. */
#include <string.h>

#include "vorda/georeference.h"

int vg_c_header_calls(void);

/* Returns 1 when the exports behave from C as the header promises. */
int vg_c_header_calls(void) {
  Transform *handle = (Transform *)&handle;
  char error[80];
  int ok = 1;
  ok &= vg_create("", 4326, 4978, &handle, error, (int32_t)sizeof error) == 0;
  ok &= handle == NULL;
  ok &= strcmp(error, "Explicit data directory and positive EPSG codes are required") == 0;
  ok &= vg_crs_info(NULL, 0, NULL, NULL, NULL, NULL, NULL, 0) == 0;
  ok &= vg_transform_xyz(NULL, 0.0, 0.0, 0.0, NULL, NULL, NULL, error, (int32_t)sizeof error) == 0;
  ok &= strcmp(error, "Invalid handle or output pointer") == 0;
  vg_destroy(NULL);
  return ok;
}
