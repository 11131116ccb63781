/* Prints what each of the five libraries makes of fixed inputs: one line per
 * call, with its status and a hash of every byte it wrote (or, for the
 * georeferencing library, the numbers themselves, to 17 significant digits).
 * The same lines on every platform show that a cross build computes what
 * this machine's build computes, bit for bit.
 *
 *   vorda_library_outputs [PROJ data directory]
 *
 * The data directory (default: the one found at configure time, or
 * $VORDA_TEST_PROJ_DATA) holds proj.db and egm96_15.gtx. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorda/e57_pack.h"
#include "vorda/georeference.h"
#include "vorda/index32.h"
#include "vorda/index_delta.h"
#include "vorda/point_quantize.h"

/* Feeds fixed pseudo-random inputs through the libraries and prints the results for comparison
   between builds. main fills the scan records, e57_pack turns them into the shared raw points and
   a bounding box, and point_quantize encodes, splits and gathers those points. The index inputs
   are drawn later from the same generator, so the order of calls in main is part of the expected
   output. A library status is printed but leaves the exit code at 0. */
enum { kRecords = 4096, kRawPoint = 29, kSamples = 61 };

/* splitmix64: the inputs are the same on every platform. */
static uint64_t rng_state = 0x5eed0f0a11b1a5e5ull;
static uint64_t next(void) {
  uint64_t z = (rng_state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

/* 64-bit FNV-1a, with the product wrapping modulo 2^64. A size of 0 returns the starting value, so
   an empty output still gets a definite hash. */
static uint64_t fnv1a(const void* data, size_t size) {
  const uint8_t* p = (const uint8_t*)data;
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

static void put_bytes(const char* what, int32_t status, const void* data, size_t size) {
  printf("%s status %d bytes %lu hash %016llx\n", what, (int)status, (unsigned long)size,
         (unsigned long long)fnv1a(data, size));
}

/* Shifts instead of copying memory, so the low byte comes first on a host of either byte order:
   0x0102 is stored as 02 01 followed by six zeros. */
static void put_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

static uint8_t records[kRecords * VOEP_RECORD_SIZE];
static uint8_t points[kRecords * kRawPoint];
/* Output area reused by the encoders, the splits and the gather. Each call overwrites it, so a
   result has to be hashed before the next call. The widest use is 29 bytes per record, which also
   covers the 14-byte stride. */
static uint8_t work[kRecords * kRawPoint];
static uint8_t samples[kSamples * kRawPoint];
static uint8_t indices[kRecords * 8];
static uint8_t coded[16384 * 8];

/* Scan records of a room about 6 m wide (so that both encoder strides hold
 * it): millimetre coordinates with random low bits, whole intensities,
 * random flags; one in 64 is skipped. */
static void make_records(void) {
  for (int i = 0; i < kRecords; ++i) {
    E57Record r;
    /* The whole struct is copied out below, so bytes that no assignment sets must be zero for the
       input to be reproducible. */
    memset(&r, 0, sizeof r);
    r.x = 512.0 + (double)(int64_t)(next() % 6000) / 1000.0 + (double)(next() % 1000) * 1e-7;
    r.y = -300.0 + (double)(int64_t)(next() % 5500) / 1000.0;
    r.z = 40.0 + (double)(int64_t)(next() % 3000) / 1000.0 - (double)(next() % 977) * 3e-8;
    r.intensity = (double)(next() % 256);
    r.red = (uint8_t)next();
    r.green = (uint8_t)next();
    r.blue = (uint8_t)next();
    r.colour_invalid = (uint8_t)(next() % 5 == 0);
    r.intensity_invalid = (uint8_t)(next() % 7 == 0);
    r.point_invalid = (uint8_t)(next() % 64 == 0);
    memcpy(records + (size_t)i * VOEP_RECORD_SIZE, &r, sizeof r);
  }
}

/* Tries each acceptance mask from 0 up to VOEP_ACCEPT_ALL, then leaves the accept-all points in
   the shared array and returns their count and box, which point_quantize must be given together. */
static int32_t e57_pack(double box_min[3], double box_max[3]) {
  E57PackStats stats;
  char what[64];
  for (uint32_t mask = 0; mask <= VOEP_ACCEPT_ALL; ++mask) {
    int32_t status = voep_pack(records, kRecords, points, (int32_t)sizeof points, mask, kRecords, &stats);
    snprintf(what, sizeof what, "voep_pack mask %u packed %d consumed %d", mask, stats.packed, stats.consumed);
    /* Hashes just the points packed in this round; the array beyond them can still hold points of
       an earlier mask. */
    put_bytes(what, status, points, (size_t)stats.packed * kRawPoint);
    put_bytes("voep_pack stats", status, &stats, sizeof stats);
  }
  voep_pack(records, kRecords, points, (int32_t)sizeof points, VOEP_ACCEPT_ALL, kRecords, &stats);
  box_min[0] = stats.min_x, box_min[1] = stats.min_y, box_min[2] = stats.min_z;
  box_max[0] = stats.max_x, box_max[1] = stats.max_y, box_max[2] = stats.max_z;
  return stats.packed;
}

static void point_quantize(int32_t count, const double box_min[3], const double box_max[3]) {
  char what[96];
  for (int32_t stride = 11; stride <= 14; stride += 3) {
    for (int sse2 = 0; sse2 <= 1; ++sse2) {
      double max_error = 0.0;
      int32_t failed_index = 0, failed_axis = 0;
      int32_t status =
          (sse2 ? voq_encode_sse2 : voq_encode_scalar)(points, count * kRawPoint, count, stride, box_min, box_max, work,
                                                       (int32_t)sizeof work, &max_error, &failed_index, &failed_axis);
      /* %a writes the double in hexadecimal without rounding, so a difference in the last bit of
         the error is visible. */
      snprintf(what, sizeof what, "voq_encode_%s stride %d max_error %a failed %d %d", sse2 ? "sse2" : "scalar", stride,
               max_error, failed_index, failed_axis);
      put_bytes(what, status, work, (size_t)(stride * count));
    }
  }
  /* A box that ends inside the points: the encoder stops at the first point
   * above it. */
  const double short_max[3] = {box_max[0], box_min[1] + 2.0, box_max[2]};
  double max_error = 0.0;
  int32_t failed_index = 0, failed_axis = 0;
  int32_t status = voq_encode_scalar(points, count * kRawPoint, count, 14, box_min, short_max, work,
                                     (int32_t)sizeof work, &max_error, &failed_index, &failed_axis);
  snprintf(what, sizeof what, "voq_encode_scalar short box max_error %a failed %d %d", max_error, failed_index,
           failed_axis);
  /* Includes the record of the point that failed: failed_index 3 hashes 4 records, 56 bytes. A
     negative index means that no point failed, and then count records are hashed. */
  put_bytes(what, status, work, (size_t)(14 * (failed_index < 0 ? count : failed_index + 1)));

  uint8_t state[VOP_STATE_SIZE];
  for (uint32_t axis = 0; axis < 3; ++axis) {
    const double split = (box_min[axis] + box_max[axis]) / 2.0;
    status = vop_memory(points, count * kRawPoint, (uint32_t)count, kSamples, axis, split, samples,
                        (int32_t)sizeof samples, work, (int32_t)sizeof work, state);
    snprintf(what, sizeof what, "vop_memory axis %u", axis);
    put_bytes(what, status, work, (size_t)(count - kSamples) * kRawPoint);
    put_bytes("vop_memory samples", status, samples, sizeof samples);
    put_bytes("vop_memory state", status, state, sizeof state);
  }
  /* The indexed split over a listed run: every third point, backwards. */
  uint32_t listed = 0;
  /* Counts down with a signed i so that the loop can end below zero. For count 10 it stores 9, 6,
     3, 0 and leaves listed at 4. */
  for (int32_t i = count - 1; i >= 0; i -= 3) put_le64(indices + 8 * listed++, (uint64_t)i);
  status = vopi_memory(points, (uint64_t)count * kRawPoint, (uint64_t)count, indices, (int32_t)(8 * listed), listed,
                       VOPI_MODE_LISTED, kSamples, 1, box_min[1] + 2.5, samples, (int32_t)sizeof samples, work,
                       (int32_t)sizeof work, state);
  /* The listed split puts out 8-byte indices rather than 29-byte points, and the samples are taken
     out of the run, hence listed - kSamples entries. */
  put_bytes("vopi_memory listed halves", status, work, (size_t)(listed - kSamples) * 8);
  put_bytes("vopi_memory listed samples", status, samples, sizeof samples);
  put_bytes("vopi_memory listed state", status, state, sizeof state);
  status = vopi2_gather(points, (uint64_t)count * kRawPoint, (uint64_t)count, 1000, NULL, 0, 100, VOPI_MODE_SEQUENTIAL,
                        1500, work, (int32_t)sizeof work);
  put_bytes("vopi2_gather sequential", status, work, 100 * kRawPoint);
}

static void index_delta(void) {
  static uint8_t list[16384 * 8], decoded[16384 * 8];
  /* Each gap is from 1 to 200000, so the list rises strictly, and even 16383 of the longest gaps
     after a start of 999 reach 3276600999, which is below 2^32. */
  uint64_t value = next() % 1000;
  for (int i = 0; i < 16384; ++i) {
    put_le64(list + 8 * i, value);
    /* Mostly small gaps, now and then a long one. */
    value += 1 + (next() % 16 == 0 ? next() % 200000 : next() % 40);
  }
  uint32_t written = 0;
  int32_t status = idd_encode(list, sizeof list, 16384, coded, sizeof coded, &written);
  put_bytes("idd_encode", status, coded, written);
  uint32_t count = 0;
  status = idd_decode(coded, written, decoded, sizeof decoded, &count);
  printf("idd_decode count %u round trip %s\n", count, memcmp(list, decoded, sizeof list) == 0 ? "equal" : "differs");
  /* decoded is static and starts as zeros, so its full size can be hashed even if the decoder
     stops early. */
  put_bytes("idd_decode", status, decoded, sizeof decoded);
}

static void index32(void) {
  static uint8_t original[4096 * 8], buffer[4096 * 8];
  /* The shift keeps the high half of a draw, giving values below 2^32 that fit the 4-byte packed
     form. */
  for (int i = 0; i < 4096; ++i) put_le64(original + 8 * i, next() >> 32);
  for (int sse2 = 0; sse2 <= 1; ++sse2) {
    memcpy(buffer, original, sizeof buffer);
    int32_t status = (sse2 ? id32_pack_sse2 : id32_pack_scalar)(buffer, sizeof buffer, 4096);
    /* The packed indices fill the first half of the buffer; hashing all 32768 bytes also records
       what the call leaves in the second half. */
    put_bytes(sse2 ? "id32_pack_sse2" : "id32_pack_scalar", status, buffer, sizeof buffer);
    status = (sse2 ? id32_unpack_sse2 : id32_unpack_scalar)(buffer, sizeof buffer, 4096);
    put_bytes(sse2 ? "id32_unpack_sse2" : "id32_unpack_scalar", status, buffer, sizeof buffer);
  }
}

/* Points inside each pair's area of use, transformed and described. */
static void georeference(const char* data_dir) {
  static const struct {
    int32_t source, target;
    double x0, y0, z0, dx, dy;
  } pairs[] = {
      {4326, 4978, 8.0, 47.0, 420.0, 0.37, 0.21},
      {4326, 32632, 9.0, 48.0, 0.0, 0.41, 0.17},
      {4326, 3857, -70.0, -33.0, 0.0, 3.1, 1.3},
      {4258, 25832, 7.0, 50.0, 0.0, 0.29, 0.33},
      {4978, 4326, 4201000.0, 590000.0, 4779000.0, 1500.0, -900.0},
      {32633, 4326, 400000.0, 5500000.0, 0.0, 1234.5, 2345.6},
  };
  char error[256], name[256];
  for (size_t p = 0; p < sizeof pairs / sizeof pairs[0]; ++p) {
    Transform* handle = NULL;
    int32_t ok = vg_create(data_dir, pairs[p].source, pairs[p].target, &handle, error, (int32_t)sizeof error);
    printf("vg_create %d -> %d: %d %s\n", (int)pairs[p].source, (int)pairs[p].target, (int)ok, error);
    if (!ok) continue;
    for (int i = 0; i < 12; ++i) {
      /* With row 0 and i = 2 the input is 8.74, 47.42, 423. The inputs are passed by value, so the
         same variables can receive the result. */
      double x = pairs[p].x0 + i * pairs[p].dx, y = pairs[p].y0 + i * pairs[p].dy, z = pairs[p].z0 + 1.5 * i;
      ok = vg_transform_xyz(handle, x, y, z, &x, &y, &z, error, (int32_t)sizeof error);
      printf("  vg_transform_xyz %d: %d %.17g %.17g %.17g %s\n", i, (int)ok, x, y, z, error);
    }
    double accuracy = 0.0;
    vg_operation_info(handle, name, (int32_t)sizeof name, &accuracy);
    printf("  operation %s accuracy %.17g\n", name, accuracy);
    for (uint32_t which = 0; which < 2; ++which) {
      int32_t kind = 0, axes = 0;
      double units[3], area[4];
      vg_crs_info(handle, which, &kind, &axes, units, area, name, (int32_t)sizeof name);
      printf("  crs %u %s kind %d axes %d units %.17g %.17g %.17g area %.17g %.17g %.17g %.17g\n", which, name,
             (int)kind, (int)axes, units[0], units[1], units[2], area[0], area[1], area[2], area[3]);
    }
    /* The undulation takes just a longitude and a latitude, so it is sampled through one handle.
       The nine points run from -179, -85 to 151.4, 72.6. */
    if (p == 0) {
      for (int i = 0; i < 9; ++i) {
        double n = 0.0;
        const double lon = -179.0 + 41.3 * i, lat = -85.0 + 19.7 * i;
        ok = vg_egm96_undulation(handle, lon, lat, &n, error, (int32_t)sizeof error);
        printf("  vg_egm96_undulation %g %g: %d %.17g %s\n", lon, lat, (int)ok, n, error);
      }
    }
    vg_destroy(handle);
  }
}

int main(int argc, char** argv) {
  const char* env = getenv("VORDA_TEST_PROJ_DATA");
  /* The argument wins over the environment variable, and an empty variable counts as unset,
     falling back to the configured directory. */
  const char* data_dir = argc > 1 ? argv[1] : env != NULL && env[0] != '\0' ? env : VORDA_PROJ_DATA_DIR;
  double box_min[3], box_max[3];
  make_records();
  const int32_t packed = e57_pack(box_min, box_max);
  point_quantize(packed, box_min, box_max);
  index_delta();
  index32();
  georeference(data_dir);
  return 0;
}
