/* Prints every public record size, field offset, interface version and
 * capacity a host relies on, from the headers and from the libraries
 * themselves, one "name value" line each. The abi.records test compares the
 * lines with records.txt. */
#include <stddef.h>
#include <stdio.h>

#include <vorda/e57_pack.h>
#include <vorda/georeference.h>
#include <vorda/index32.h>
#include <vorda/index_delta.h>
#include <vorda/point_quantize.h>

#define SHOW(name, value) printf("%s %lld\n", name, (long long)(value))
#define SHOW_FIELD(type, field) \
  printf("%s.%s %zu+%zu\n", #type, #field, offsetof(type, field), sizeof(((type*)0)->field))

int main(void) {
  /* Header constants. */
  SHOW("VOP_RAW_POINT_SIZE", VOP_RAW_POINT_SIZE);
  SHOW("VOP_STATE_SIZE", VOP_STATE_SIZE);
  SHOW("VOP_MAX_SAMPLE_COUNT", VOP_MAX_SAMPLE_COUNT);
  SHOW("VOP_MAX_BLOCK_COUNT", VOP_MAX_BLOCK_COUNT);
  SHOW("VOP_MEMORY_CAPACITY", VOP_MEMORY_CAPACITY);
  SHOW("VOPI_INDEX_SIZE", VOPI_INDEX_SIZE);
  SHOW("VOPI_MEMORY_CAPACITY", VOPI_MEMORY_CAPACITY);
  SHOW("VOEP_RECORD_SIZE", VOEP_RECORD_SIZE);
  SHOW("VOEP_RAW_POINT_SIZE", VOEP_RAW_POINT_SIZE);
  SHOW("VOEP_STATS_SIZE", VOEP_STATS_SIZE);
  SHOW("VOEP_MAX_CAPACITY", VOEP_MAX_CAPACITY);

  /* The structs a host may build records with. */
  SHOW("sizeof(E57Record)", sizeof(E57Record));
  SHOW_FIELD(E57Record, x);
  SHOW_FIELD(E57Record, y);
  SHOW_FIELD(E57Record, z);
  SHOW_FIELD(E57Record, intensity);
  SHOW_FIELD(E57Record, red);
  SHOW_FIELD(E57Record, green);
  SHOW_FIELD(E57Record, blue);
  SHOW_FIELD(E57Record, colour_invalid);
  SHOW_FIELD(E57Record, intensity_invalid);
  SHOW_FIELD(E57Record, point_invalid);
  SHOW_FIELD(E57Record, reserved);
  SHOW("sizeof(E57PackStats)", sizeof(E57PackStats));
  SHOW_FIELD(E57PackStats, min_x);
  SHOW_FIELD(E57PackStats, max_z);
  SHOW_FIELD(E57PackStats, consumed);
  SHOW_FIELD(E57PackStats, packed);
  SHOW_FIELD(E57PackStats, skipped);
  SHOW_FIELD(E57PackStats, reserved);

  /* What the libraries report at run time. */
  SHOW("vop_abi_version()", vop_abi_version());
  SHOW("vopi_abi_version()", vopi_abi_version());
  SHOW("vopi2_abi_version()", vopi2_abi_version());
  SHOW("voq_abi_version()", voq_abi_version());
  SHOW("vop_state_size()", vop_state_size());
  SHOW("vop_raw_point_size()", vop_raw_point_size());
  SHOW("vop_memory_capacity()", vop_memory_capacity());
  SHOW("vopi_index_size()", vopi_index_size());
  SHOW("vopi_memory_capacity()", vopi_memory_capacity());
  SHOW("voq_raw_point_size()", voq_raw_point_size());
  SHOW("voep_abi_version()", voep_abi_version());
  SHOW("voep_point_size()", voep_point_size());
  SHOW("voep_stats_size()", voep_stats_size());
  SHOW("idd_abi_version()", idd_abi_version());
  SHOW("id32_abi_version()", id32_abi_version());
  return 0;
}
