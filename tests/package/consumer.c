#include <stdio.h>
#include <string.h>

/* The host-side E57 file reader is packaged and installed with the five;
 * a tree added with add_subdirectory on a machine without expat has none. */
#ifndef VORDA_CONSUMER_NO_E57_FILE
#include <vorda/e57_file.h>
#define E57_FILE_VERSION vef_abi_version()
#else
#define E57_FILE_VERSION 1
#endif
/* So is the LAS file reader (a tree without PROJ has none). */
#ifndef VORDA_CONSUMER_NO_LAS_FILE
#include <vorda/las_file.h>
#define LAS_FILE_VERSION vlf_abi_version()
#else
#define LAS_FILE_VERSION 1
#endif
#include <vorda/e57_pack.h>
#include <vorda/georeference.h>
#include <vorda/index32.h>
#include <vorda/index_delta.h>
#include <vorda/point_quantize.h>

/* The extra level expands the argument first; a bare #x would yield the text VORDA_VERSION_MAJOR
   instead of its number. */
#define STR2(x) #x
#define STR(x) STR2(x)

int main(void) {
  int versions = vop_abi_version() + voq_abi_version() + voep_abi_version() + idd_abi_version() + id32_abi_version() +
                 E57_FILE_VERSION + LAS_FILE_VERSION;
  vg_destroy(NULL);
  printf("versions %d, release %s\n", versions, VORDA_VERSION);
  /* The three parts and the string say the same release. */
  if (strcmp(VORDA_VERSION, STR(VORDA_VERSION_MAJOR) "." STR(VORDA_VERSION_MINOR) "." STR(VORDA_VERSION_PATCH)) != 0)
    return 1;
#ifdef VORDA_EXPECT_VERSION
  if (strcmp(VORDA_VERSION, VORDA_EXPECT_VERSION) != 0) return 1;
#endif
  return versions == 7 ? 0 : 1;
}
