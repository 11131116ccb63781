#include <stdio.h>

#include <vorda/e57_pack.h>
#include <vorda/georeference.h>
#include <vorda/index32.h>
#include <vorda/index_delta.h>
#include <vorda/point_quantize.h>

int main(void) {
  int versions = vop_abi_version() + voq_abi_version() + voep_abi_version() +
                 idd_abi_version() + id32_abi_version();
  vg_destroy(NULL);
  printf("versions %d\n", versions);
  return versions == 5 ? 0 : 1;
}
