#include <stdio.h>
#include <string.h>

#include <vorda/e57_file.h>
#include <vorda/e57_pack.h>
#include <vorda/georeference.h>
#include <vorda/index32.h>
#include <vorda/index_delta.h>
#include <vorda/point_quantize.h>

#define STR2(x) #x
#define STR(x) STR2(x)

int main(void) {
  int versions = vop_abi_version() + voq_abi_version() + voep_abi_version() + idd_abi_version() +
                 id32_abi_version() + vef_abi_version();
  vg_destroy(NULL);
  printf("versions %d, release %s\n", versions, VORDA_VERSION);
  /* The three parts and the string say the same release. */
  if (strcmp(VORDA_VERSION, STR(VORDA_VERSION_MAJOR) "." STR(VORDA_VERSION_MINOR) "." STR(VORDA_VERSION_PATCH)) != 0)
    return 1;
#ifdef VORDA_EXPECT_VERSION
  if (strcmp(VORDA_VERSION, VORDA_EXPECT_VERSION) != 0) return 1;
#endif
  return versions == 6 ? 0 : 1;
}
