/* The C side of the interop comparison: runs one chain of calls through the
 * five libraries (pack -> split -> quantize -> index codec -> index packer ->
 * transform), as a host written in C would, and writes its input and every
 * result to one file. The .NET test reads the input back, makes the same
 * calls through the safe API and compares each result with it.
 *
 * It also writes the byte layout of every record as C sees it, field by
 * field, so that the .NET test can find a field of its own at the wrong
 * place even where whole records round-trip byte for byte.
 *
 * usage: vorda_interop_reference OUTPUT DATA_DIR
 *
 * File: entries back to back, each a little-endian uint32 name length, the
 * name, a little-endian uint32 data length and the data. Every value is
 * stored as its bytes in memory; all targets here are little-endian.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vorda/e57_pack.h>
#include <vorda/georeference.h>
#include <vorda/index32.h>
#include <vorda/index_delta.h>
#include <vorda/point_quantize.h>

/* The sizes depend on each other. RECORDS must stay a multiple of CHUNK, because the pack loop
   runs RECORDS / CHUNK times and would drop a remainder. CHUNK must not exceed 4096, the record
   and capacity limit of voep_pack. TRANSFORMED must not exceed SAMPLES, since the transform reads
   its points from the sample buffer. RAW has to equal VOEP_RAW_POINT_SIZE. */
enum {
  RECORDS = 3000, /* E57 records of the scan */
  CHUNK = 1000,   /* records per voep_pack call, and points per split block */
  SAMPLES = 64,   /* level-of-detail samples of the run */
  RAW = 29,
  TRANSFORMED = 16, /* sample points carried to WGS 84 */
  MAX_LIST = 16384  /* longest list of one idd_encode call */
};

static FILE* out_file;

/* Writes one entry and ends the process with status 2 if any part fails, so callers need no check.
   The lengths are stored as 32 bits, so a size must stay below 4 GiB. An entry of size 0 is just
   its header. Example: put_i32("split.init", 0) writes 4 + 10 + 4 + 4 = 22 bytes. */
static void put(const char* name, const void* data, size_t size) {
  const uint32_t n = (uint32_t)strlen(name), s = (uint32_t)size;
  if (fwrite(&n, 4, 1, out_file) != 1 || fwrite(name, 1, n, out_file) != n || fwrite(&s, 4, 1, out_file) != 1 ||
      (size && fwrite(data, 1, size, out_file) != size)) {
    fprintf(stderr, "write failed\n");
    exit(2);
  }
}

static void put_i32(const char* name, int32_t v) { put(name, &v, 4); }
static void put_u32(const char* name, uint32_t v) { put(name, &v, 4); }
static void put_f64(const char* name, double v) { put(name, &v, 8); }
/* The terminating zero is not stored; the data length alone marks the end of the text. */
static void put_text(const char* name, const char* text) { put(name, text, strlen(text)); }

/* Zeroed memory matters here: whole buffers go to the file and are compared byte for byte, so
   bytes that a library leaves untouched must have a fixed value. A request for 0 bytes is raised
   to 1, because calloc may return NULL for 0 and that would be taken for a lack of memory. */
static void* zalloc(size_t n) {
  void* p = calloc(n ? n : 1, 1);
  if (!p) {
    fprintf(stderr, "out of memory\n");
    exit(2);
  }
  return p;
}

/* One field of a record: its name as the header gives it, how its bytes
 * read ('d' little-endian double, 'u' and 'i' little-endian unsigned and
 * signed integer, 'b' big-endian unsigned count), offset and size. */
typedef struct Field {
  const char* name;
  char kind;
  uint8_t offset, size;
} Field;

/* "layout.NAME": for each field a name length byte, the name, the kind,
 * offset and size bytes. */
static void put_layout(const char* record, const Field* fields, size_t count) {
  uint8_t bytes[512];
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t len = strlen(fields[i].name);
    bytes[n++] = (uint8_t)len;
    memcpy(bytes + n, fields[i].name, len);
    n += len;
    bytes[n++] = (uint8_t)fields[i].kind;
    bytes[n++] = fields[i].offset;
    bytes[n++] = fields[i].size;
  }
  char name[64];
  snprintf(name, sizeof name, "layout.%s", record);
  put(name, bytes, n);
}

#define FIELD(type, member, kind) \
  { #member, kind, offsetof(type, member), sizeof(((type*)0)->member) }

/* The records with a C struct in their header by offsetof; the others by
 * the byte tables of their headers. */
static void put_layouts(void) {
  const Field e57_record[] = {FIELD(E57Record, x, 'd'),
                              FIELD(E57Record, y, 'd'),
                              FIELD(E57Record, z, 'd'),
                              FIELD(E57Record, intensity, 'd'),
                              FIELD(E57Record, red, 'u'),
                              FIELD(E57Record, green, 'u'),
                              FIELD(E57Record, blue, 'u'),
                              FIELD(E57Record, colour_invalid, 'u'),
                              FIELD(E57Record, intensity_invalid, 'u'),
                              FIELD(E57Record, point_invalid, 'u'),
                              {"reserved0", 'u', offsetof(E57Record, reserved), 1},
                              {"reserved1", 'u', offsetof(E57Record, reserved) + 1, 1}};
  const Field e57_stats[] = {FIELD(E57PackStats, min_x, 'd'),    FIELD(E57PackStats, min_y, 'd'),
                             FIELD(E57PackStats, min_z, 'd'),    FIELD(E57PackStats, max_x, 'd'),
                             FIELD(E57PackStats, max_y, 'd'),    FIELD(E57PackStats, max_z, 'd'),
                             FIELD(E57PackStats, consumed, 'i'), FIELD(E57PackStats, packed, 'i'),
                             FIELD(E57PackStats, skipped, 'i'),  FIELD(E57PackStats, reserved, 'i')};
  const Field raw_point[] = {{"x", 'd', 0, 8},          {"y", 'd', 8, 8},      {"z", 'd', 16, 8},
                             {"red", 'u', 24, 1},       {"green", 'u', 25, 1}, {"blue", 'u', 26, 1},
                             {"intensity", 'u', 27, 1}, {"extra", 'u', 28, 1}};
  const Field split_state[] = {{"total", 'i', 0, 8},          {"processed", 'i', 8, 8},    {"next_sample", 'u', 16, 8},
                               {"lower_count", 'i', 24, 8},   {"upper_count", 'i', 32, 8}, {"sample_count", 'u', 40, 4},
                               {"samples_taken", 'u', 44, 4}, {"axis", 'u', 48, 4},        {"reserved", 'u', 52, 4},
                               {"split_value", 'd', 56, 8}};
  put_layout("E57Record", e57_record, sizeof e57_record / sizeof *e57_record);
  put_layout("E57PackStats", e57_stats, sizeof e57_stats / sizeof *e57_stats);
  put_layout("RawPoint", raw_point, sizeof raw_point / sizeof *raw_point);
  put_layout("SplitState", split_state, sizeof split_state / sizeof *split_state);
  /* The quantized records: counts of w bytes at 0, w and 2w, then the five
   * bytes copied from the raw point. */
  for (uint8_t w = 2; w <= 3; ++w) {
    const Field quantized[] = {{"x", 'b', 0, w},
                               {"y", 'b', w, w},
                               {"z", 'b', (uint8_t)(2 * w), w},
                               {"red", 'u', (uint8_t)(3 * w), 1},
                               {"green", 'u', (uint8_t)(3 * w + 1), 1},
                               {"blue", 'u', (uint8_t)(3 * w + 2), 1},
                               {"intensity", 'u', (uint8_t)(3 * w + 3), 1},
                               {"extra", 'u', (uint8_t)(3 * w + 4), 1}};
    put_layout(w == 2 ? "QuantizedPoint11" : "QuantizedPoint14", quantized, sizeof quantized / sizeof *quantized);
  }
}

/* A courtyard of 6 x 6 m in UTM zone 32N (EPSG:32632), small enough for the
 * 16-bit records: some records without a return, some without colour or
 * intensity. */
static void make_records(E57Record* r) {
  for (int i = 0; i < RECORDS; ++i) {
    /* Also clears the two reserved bytes; voep_pack stops at a record where they are not 0. */
    memset(&r[i], 0, sizeof r[i]);
    r[i].x = 500000.0 + (i % 600) * 0.01;
    /* 7 has no common factor with 500, so the product steps through all 500 rows before repeating;
       y spans 0 to 5.988 m above the base. */
    r[i].y = 5000000.0 + (i * 7 % 500) * 0.012;
    r[i].z = 100.0 + (i * 13 % 300) * 0.02;
    /* Stays a whole number from 0 to 255, the only intensities voep_pack accepts as valid. */
    r[i].intensity = i % 256;
    r[i].red = (uint8_t)(i * 3);
    r[i].green = (uint8_t)(i * 5);
    r[i].blue = (uint8_t)(i * 11);
    /* The three periods overlap, so every flag combination occurs. Record 391 = 17 * 23 lacks both
       colour and intensity and is not a multiple of 11, so it is packed; this is why the pack call
       needs VOEP_ACCEPT_ALL. */
    r[i].colour_invalid = i % 17 == 0;
    r[i].intensity_invalid = i % 23 == 0;
    r[i].point_invalid = i % 11 == 0;
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s OUTPUT DATA_DIR\n", argv[0]);
    return 2;
  }
  out_file = fopen(argv[1], "wb");
  if (!out_file) {
    perror(argv[1]);
    return 2;
  }
  char name[64];

  /* Sizes and versions. */
  const int32_t constants[] = {vop_abi_version(),  vop_state_size(),      vop_raw_point_size(),   vop_memory_capacity(),
                               vopi_abi_version(), vopi_index_size(),     vopi_memory_capacity(), vopi2_abi_version(),
                               voq_abi_version(),  voq_raw_point_size(),  voep_abi_version(),     voep_point_size(),
                               voep_stats_size(),  idd_abi_version(),     idd_max_count(),        idd_header_bytes(),
                               id32_abi_version(), id32_expanded_bytes(), id32_compact_bytes()};
  put("constants", constants, sizeof constants);
  put_layouts();

  /* 1. Pack the scan in chunks; the box is the union of the chunks' boxes. */
  E57Record* records = zalloc(sizeof(E57Record) * RECORDS);
  make_records(records);
  put("input.records", records, sizeof(E57Record) * RECORDS);
  uint8_t* points = zalloc((size_t)RAW * RECORDS);
  int32_t n = 0;
  double box_min[3] = {1e300, 1e300, 1e300}, box_max[3] = {-1e300, -1e300, -1e300};
  for (int c = 0; c < RECORDS / CHUNK; ++c) {
    E57PackStats stats;
    const int32_t s = voep_pack((const uint8_t*)(records + c * CHUNK), CHUNK, points + RAW * n, RAW * CHUNK,
                                VOEP_ACCEPT_ALL, CHUNK, &stats);
    snprintf(name, sizeof name, "pack.status.%d", c);
    put_i32(name, s);
    snprintf(name, sizeof name, "pack.stats.%d", c);
    put(name, &stats, sizeof stats);
    n += stats.packed;
    const double lo[3] = {stats.min_x, stats.min_y, stats.min_z};
    const double hi[3] = {stats.max_x, stats.max_y, stats.max_z};
    for (int k = 0; k < 3; ++k) {
      if (lo[k] < box_min[k]) box_min[k] = lo[k];
      if (hi[k] > box_max[k]) box_max[k] = hi[k];
    }
  }
  put("pack.points", points, (size_t)RAW * n);
  {
    E57PackStats stats;
    put_i32("pack.refused", voep_pack((const uint8_t*)records, 1, points, RAW, 16, 1, &stats));
  }

  /* 2. Split on x at the box's middle: streamed in blocks, in memory, and
   * over indices. */
  const double split = (box_min[0] + box_max[0]) / 2;
  uint8_t state[64];
  uint8_t* samples = zalloc((size_t)RAW * SAMPLES);
  put_i32("split.init", vop_init(state, n, SAMPLES, 0, split));
  uint8_t *lower = zalloc((size_t)RAW * CHUNK), *upper = zalloc((size_t)RAW * CHUNK);
  for (int b = 0, start = 0; start < n; ++b, start += CHUNK) {
    const uint32_t count = (uint32_t)(n - start < CHUNK ? n - start : CHUNK);
    int64_t l0, u0, l1, u1;
    memcpy(&l0, state + 24, 8);
    memcpy(&u0, state + 32, 8);
    snprintf(name, sizeof name, "split.block.%d", b);
    put_i32(name, vop_block(state, points + (size_t)RAW * start, RAW * (int32_t)count, count, samples, RAW * SAMPLES,
                            lower, RAW * CHUNK, upper, RAW * CHUNK));
    memcpy(&l1, state + 24, 8);
    memcpy(&u1, state + 32, 8);
    snprintf(name, sizeof name, "split.lower.%d", b);
    put(name, lower, (size_t)(RAW * (l1 - l0)));
    snprintf(name, sizeof name, "split.upper.%d", b);
    put(name, upper, (size_t)(RAW * (u1 - u0)));
  }
  put("split.samples", samples, (size_t)RAW * SAMPLES);
  put("split.state", state, 64);

  uint8_t* halves = zalloc((size_t)RAW * n);
  put_i32("memory.status", vop_memory(points, RAW * n, (uint32_t)n, SAMPLES, 0, split, samples, RAW * SAMPLES, halves,
                                      RAW * (n - SAMPLES), state));
  put("memory.samples", samples, (size_t)RAW * SAMPLES);
  put("memory.halves", halves, (size_t)RAW * (n - SAMPLES));
  put("memory.state", state, 64);
  int64_t lower_count;
  memcpy(&lower_count, state + 24, 8);

  uint64_t* index_halves = zalloc(8 * (size_t)n);
  put_i32("indexed.status",
          vopi_memory(points, (uint64_t)RAW * n, (uint64_t)n, NULL, 0, (uint32_t)n, VOPI_MODE_SEQUENTIAL, SAMPLES, 0,
                      split, samples, RAW * SAMPLES, (uint8_t*)index_halves, 8 * (n - SAMPLES), state));
  put("indexed.halves", index_halves, 8 * (size_t)(n - SAMPLES));
  put("indexed.state", state, 64);

  /* The other indexed forms on the lower half's indices. */
  {
    const uint32_t count = 500;
    uint64_t *lo = zalloc(8 * count), *hi = zalloc(8 * count);
    uint8_t* gathered = zalloc((size_t)RAW * count);
    put_i32("gather.status", vopi_gather(points, (uint64_t)RAW * n, (uint64_t)n, (const uint8_t*)index_halves,
                                         8 * (int32_t)count, count, VOPI_MODE_LISTED, gathered, RAW * (int32_t)count));
    put("gather.out", gathered, (size_t)RAW * count);

    vop_init(state, count, 8, 1, 5000003.0);
    put_i32("vopi_block.status", vopi_block(state, points, (uint64_t)RAW * n, (uint64_t)n, (const uint8_t*)index_halves,
                                            8 * (int32_t)count, count, VOPI_MODE_LISTED, samples, RAW * 8, (uint8_t*)lo,
                                            8 * (int32_t)count, (uint8_t*)hi, 8 * (int32_t)count));
    put("vopi_block.state", state, 64);
    put("vopi_block.lower", lo, 8 * count);
    put("vopi_block.upper", hi, 8 * count);

    /* Global ids: the window is the run with base id 7000. */
    const int64_t base = 7000;
    uint64_t* ids = zalloc(8 * count);
    for (uint32_t i = 0; i < count; ++i) ids[i] = (uint64_t)base + index_halves[i];
    put_i32("vopi2.validate",
            vopi2_validate((const uint8_t*)ids, 8 * (int32_t)count, count, (uint64_t)base + (uint64_t)n));
    put_i32("vopi2.gather.status", vopi2_gather(points, (uint64_t)RAW * n, (uint64_t)n, base, NULL, 0, 40,
                                                VOPI_MODE_SEQUENTIAL, base + 100, gathered, RAW * 40));
    put("vopi2.gather.out", gathered, (size_t)RAW * 40);
    vop_init(state, count, 8, 2, 103.0);
    put_i32("vopi2.block.status", vopi2_block(state, points, (uint64_t)RAW * n, (uint64_t)n, base, (const uint8_t*)ids,
                                              8 * (int32_t)count, count, VOPI_MODE_LISTED, samples, RAW * 8,
                                              (uint8_t*)lo, 8 * (int32_t)count, (uint8_t*)hi, 8 * (int32_t)count));
    put("vopi2.block.state", state, 64);
    put("vopi2.block.lower", lo, 8 * count);
    put("vopi2.block.upper", hi, 8 * count);
    free(ids), free(lo), free(hi), free(gathered);
  }

  /* 3. Quantize the samples at stride 14 (both paths), the lower half at
   * stride 11, and a box too small for the points. */
  {
    uint8_t* q = zalloc((size_t)14 * (size_t)n);
    const int32_t count = (int32_t)lower_count;
    double max_error;
    int32_t failed_index, failed_axis;
    for (int path = 0; path < 2; ++path) {
      max_error = 0.0;
      const int32_t s =
          (path ? voq_encode_sse2 : voq_encode_scalar)(samples, RAW * SAMPLES, SAMPLES, 14, box_min, box_max, q,
                                                       14 * SAMPLES, &max_error, &failed_index, &failed_axis);
      snprintf(name, sizeof name, "quantize14.%s", path ? "sse2" : "scalar");
      put_i32(name, s);
      snprintf(name, sizeof name, "quantize14.%s.records", path ? "sse2" : "scalar");
      put(name, q, (size_t)14 * SAMPLES);
      snprintf(name, sizeof name, "quantize14.%s.max_error", path ? "sse2" : "scalar");
      put_f64(name, max_error);
    }
    max_error = 0.0;
    put_i32("quantize11.status", voq_encode_sse2(halves, RAW * count, count, 11, box_min, box_max, q, 11 * count,
                                                 &max_error, &failed_index, &failed_axis));
    put("quantize11.records", q, (size_t)11 * count);
    put_f64("quantize11.max_error", max_error);

    const double small_max[3] = {box_max[0], box_min[1] + 1.0, box_max[2]};
    memset(q, 0, (size_t)11 * count);
    max_error = 0.0;
    put_i32("quantize.above.status", voq_encode_scalar(halves, RAW * count, count, 11, box_min, small_max, q,
                                                       11 * count, &max_error, &failed_index, &failed_axis));
    put_i32("quantize.above.index", failed_index);
    put_i32("quantize.above.axis", failed_axis);
    put_f64("quantize.above.max_error", max_error);
    put("quantize.above.records", q, (size_t)11 * count);
    free(q);
  }

  /* 4. The lower half's indices through the delta codec and back. */
  {
    const int32_t count = lower_count < MAX_LIST ? (int32_t)lower_count : MAX_LIST;
    const int64_t capacity = 8 + 4 * (int64_t)(count - 1);
    uint8_t* stream = zalloc((size_t)capacity);
    uint32_t written = 0, decoded_count = 0;
    put_i32("idd.encode", idd_encode(index_halves, 8 * (int64_t)count, count, stream, capacity, &written));
    put_u32("idd.written", written);
    put("idd.stream", stream, written);
    uint64_t* decoded = zalloc(8 * (size_t)count);
    put_i32("idd.decode", idd_decode(stream, written, decoded, 8 * (int64_t)count, &decoded_count));
    put_u32("idd.count", decoded_count);
    put("idd.indices", decoded, 8 * (size_t)count);
    stream[2] = 9; /* a version the decoder refuses */
    put_i32("idd.bad_stream", idd_decode(stream, written, decoded, 8 * (int64_t)count, &decoded_count));
    free(stream), free(decoded);
  }

  /* 5. The upper half's indices packed to 32 bits in place and widened. */
  {
    const uint64_t count = (uint64_t)(n - SAMPLES - lower_count);
    uint64_t* buffer = zalloc(8 * (size_t)count);
    memcpy(buffer, index_halves + lower_count, 8 * (size_t)count);
    put_i32("id32.pack_sse2", id32_pack_sse2(buffer, 8 * (int64_t)count, count));
    put("id32.packed", buffer, 8 * (size_t)count);
    put_i32("id32.unpack_scalar", id32_unpack_scalar(buffer, 8 * (int64_t)count, count));
    put_i32("id32.pack_scalar", id32_pack_scalar(buffer, 8 * (int64_t)count, count));
    put_i32("id32.unpack_sse2", id32_unpack_sse2(buffer, 8 * (int64_t)count, count));
    put("id32.unpacked", buffer, 8 * (size_t)count);
    buffer[0] = UINT64_C(1) << 32;
    put_i32("id32.too_wide", id32_pack_scalar(buffer, 8 * (int64_t)count, count));
    free(buffer);
  }

  /* 6. The samples from UTM zone 32N to WGS 84, the queries, and EGM96. */
  {
    char error[256];
    Transform* handle = NULL;
    put_i32("vg.create", vg_create(argv[2], 32632, 4326, &handle, error, sizeof error));
    put_text("vg.create.error", error);
    if (handle) {
      double xyz[3 * TRANSFORMED];
      for (int i = 0; i < TRANSFORMED; ++i) {
        double p[3];
        memcpy(p, samples + (size_t)RAW * i, 24);
        snprintf(name, sizeof name, "vg.transform.%d", i);
        put_i32(name, vg_transform_xyz(handle, p[0], p[1], p[2], &xyz[3 * i], &xyz[3 * i + 1], &xyz[3 * i + 2], error,
                                       sizeof error));
      }
      put("vg.transform.xyz", xyz, sizeof xyz);
      put_i32("vg.transform.refused",
              vg_transform_xyz(handle, 1e30, 0.0, 0.0, &xyz[0], &xyz[1], &xyz[2], error, sizeof error));
      put_text("vg.transform.refused.error", error);
      for (uint32_t which = 0; which < 2; ++which) {
        int32_t kind = 0, axes = 0;
        double units[3] = {0}, area[4] = {0}, factor = 0.0;
        char crs[128] = "", unit[32] = "", direction[32] = "";
        snprintf(name, sizeof name, "vg.crs.%u", which);
        put_i32(name, vg_crs_info(handle, which, &kind, &axes, units, area, crs, sizeof crs));
        snprintf(name, sizeof name, "vg.crs.%u.facts", which);
        const int32_t facts[2] = {kind, axes};
        put(name, facts, sizeof facts);
        snprintf(name, sizeof name, "vg.crs.%u.units", which);
        put(name, units, sizeof units);
        snprintf(name, sizeof name, "vg.crs.%u.area", which);
        put(name, area, sizeof area);
        snprintf(name, sizeof name, "vg.crs.%u.name", which);
        put_text(name, crs);
        snprintf(name, sizeof name, "vg.axis.%u", which);
        put_i32(name, vg_axis_info(handle, which, 1, &factor, unit, sizeof unit, direction, sizeof direction));
        snprintf(name, sizeof name, "vg.axis.%u.text", which);
        char text[80];
        snprintf(text, sizeof text, "%s/%s", unit, direction);
        put_text(name, text);
        snprintf(name, sizeof name, "vg.axis.%u.factor", which);
        put_f64(name, factor);
      }
      char operation[256] = "";
      double accuracy = 0.0;
      put_i32("vg.operation", vg_operation_info(handle, operation, sizeof operation, &accuracy));
      put_text("vg.operation.name", operation);
      put_f64("vg.operation.accuracy", accuracy);
      double undulation = 0.0;
      put_i32("vg.egm96", vg_egm96_undulation(handle, 9.0, 45.1, &undulation, error, sizeof error));
      put_text("vg.egm96.error", error);
      put_f64("vg.egm96.value", undulation);
      vg_destroy(handle);
    }
    put_i32("vg.create.bad", vg_create(argv[2], 32632, 999999, &handle, error, sizeof error));
    put_text("vg.create.bad.error", error);
  }

  free(records), free(points), free(samples), free(lower), free(upper), free(halves);
  free(index_halves);
  if (fclose(out_file) != 0) {
    fprintf(stderr, "write failed\n");
    return 2;
  }
  return 0;
}
