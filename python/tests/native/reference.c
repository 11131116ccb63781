/* The C side of the binding comparison: calls the libraries' exports
 * directly on fixed synthetic data and writes every input and output to one
 * file, which the Python tests read back, run through the Python API and
 * compare byte for byte.
 *
 * usage: vorda_python_reference OUTPUT [PROJ_DATA_DIR]
 *
 * File: a sequence of entries, each a little-endian uint32 name length, the
 * name, a little-endian uint64 data length and the data. Integers and doubles
 * inside the data are little-endian, as the records are.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vorda/point_quantize.h>
#include <vorda/e57_pack.h>
#include <vorda/index_delta.h>
#include <vorda/index32.h>
#include <vorda/georeference.h>

/* Runs the split, quantize, pack, index and coordinate-transform exports one group after another
   and records what went in and what came out. Each group builds its data from one shared
   generator, calls the library, and hands status codes and buffers to put, which appends them to
   the single open stream held here. A status the library returns is stored as data and does not
   change the exit code; only usage, memory and file errors do. The groups run in a fixed order
   because every draw moves the generator on for the groups after it. */
static FILE* out_file;

/* Appends one entry. Lengths are taken apart with shifts, so their bytes come out little-endian on
   any host. An entry of size 0 consists of its header alone, and data is then not read. A short
   write ends the program with code 2, so callers need no check. */
static void put(const char* name, const void* data, uint64_t size) {
  uint32_t n = (uint32_t)strlen(name);
  unsigned char len4[4], len8[8];
  for (int i = 0; i < 4; ++i) len4[i] = (unsigned char)(n >> (8 * i));
  for (int i = 0; i < 8; ++i) len8[i] = (unsigned char)(size >> (8 * i));
  if (fwrite(len4, 1, 4, out_file) != 4 || fwrite(name, 1, n, out_file) != n || fwrite(len8, 1, 8, out_file) != 8 ||
      (size && fwrite(data, 1, (size_t)size, out_file) != size)) {
    fprintf(stderr, "write failed\n");
    exit(2);
  }
}

static void put_i32(const char* name, int32_t v) {
  unsigned char b[4];
  /* The cast to unsigned comes before the shift so that negative statuses have a defined byte
     pattern: -1 is written as FF FF FF FF. */
  for (int i = 0; i < 4; ++i) b[i] = (unsigned char)((uint32_t)v >> (8 * i));
  put(name, b, 4);
}

static void put_f64(const char* name, double v) {
  unsigned char b[8];
  uint64_t u;
  memcpy(&u, &v, 8);
  for (int i = 0; i < 8; ++i) b[i] = (unsigned char)(u >> (8 * i));
  put(name, b, 8);
}

static void* zalloc(size_t n) {
  /* calloc may return null for a request of 0 bytes, which would look like exhaustion, so at least
     one byte is asked for. The zero fill matters too: bytes a call leaves alone reach the output
     file as zeros, the same in each run. */
  void* p = calloc(n ? n : 1, 1);
  if (!p) {
    fprintf(stderr, "out of memory\n");
    exit(2);
  }
  return p;
}

/* Deterministic generator (64-bit LCG, high bits). */
static uint64_t seed = 0x9E3779B97F4A7C15ull;
/* Advances the shared state modulo 2^64 and returns its upper half, since the low bits of such a
   generator repeat with short periods. Callers draw at most once per full expression, which fixes
   the order of the draws; two draws in one argument list would leave it to the compiler. */
static uint32_t next_u32(void) {
  seed = seed * 6364136223846793005ull + 1442695040888963407ull;
  return (uint32_t)(seed >> 32);
}

static void store_f64(unsigned char* p, double v) {
  uint64_t u;
  memcpy(&u, &v, 8);
  for (int i = 0; i < 8; ++i) p[i] = (unsigned char)(u >> (8 * i));
}

static void store_u64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

enum { RAW = 29, NPOINTS = 1000 };

/* Points in a 6 x 6 x 6 box at 100/200/10, on a coarse grid so that ties
 * with the split value occur, plus a NaN coordinate and a negative zero. */
static unsigned char* make_points(void) {
  unsigned char* p = zalloc((size_t)RAW * NPOINTS);
  for (int i = 0; i < NPOINTS; ++i) {
    unsigned char* r = p + (size_t)RAW * i;
    store_f64(r, 100.0 + (next_u32() % 60000) * 0.0001);
    /* Only 60 values are possible, 200.0 to 205.9, so about 17 of the 1000 points share each one.
       A remainder of 30 gives exactly 203.0, the split value used on this axis by split_cases. */
    store_f64(r + 8, 200.0 + (next_u32() % 60) * 0.1);
    store_f64(r + 16, 10.0 + (next_u32() % 600000) * 0.00001);
    for (int k = 24; k < 29; ++k) r[k] = (unsigned char)next_u32();
  }
  /* Both special values go into y, the axis of the first two splits. They also lie outside the
     quantizer's box, which is why quantize_cases has a second start at point 19, just past them. */
  store_f64(p + (size_t)RAW * 17 + 8, NAN);
  store_f64(p + (size_t)RAW * 18 + 8, -0.0);
  return p;
}

static void split_cases(const unsigned char* points) {
  const uint32_t samples_n = 37, axis = 1;
  const double split = 203.0;
  unsigned char state[64];
  unsigned char* samples = zalloc((size_t)RAW * samples_n);
  unsigned char* halves = zalloc((size_t)RAW * NPOINTS);
  int32_t s;

  /* In-memory split. */
  memset(state, 0, sizeof state);
  s = vop_memory(points, RAW * NPOINTS, NPOINTS, samples_n, axis, split, samples, RAW * (int32_t)samples_n, halves,
                 RAW * NPOINTS, state);
  put_i32("vop_memory/status", s);
  put("vop_memory/samples", samples, (uint64_t)RAW * samples_n);
  /* The samples are taken out of the run, so the halves hold 1000 - 37 = 963 records, or 27927
     bytes. */
  put("vop_memory/halves", halves, (uint64_t)RAW * (NPOINTS - samples_n));
  put("vop_memory/state", state, 64);

  /* Streaming split in blocks of 128: the halves concatenated. */
  {
    unsigned char *lower = zalloc((size_t)RAW * NPOINTS), *upper = zalloc((size_t)RAW * NPOINTS);
    unsigned char *lb = zalloc((size_t)RAW * 128), *ub = zalloc((size_t)RAW * 128);
    int64_t low = 0, up = 0;
    /* Clears the result of the in-memory split, so that the streamed entry can only show what the
       block calls wrote. */
    memset(samples, 0, (size_t)RAW * samples_n);
    s = vop_init(state, NPOINTS, samples_n, axis, split);
    /* 1000 points make seven blocks of 128 and a last one of 104. A failing status ends the loop
       and is the one recorded. */
    for (int start = 0; s == 0 && start < NPOINTS; start += 128) {
      uint32_t n = NPOINTS - start < 128 ? (uint32_t)(NPOINTS - start) : 128;
      int64_t l0, u0, l1, u1;
      /* Offsets 24 and 32 of the state hold the running sizes of the lower and upper half. Their
         growth across a call is the number of records that block produced, so they must be read
         before it as well as after. */
      memcpy(&l0, state + 24, 8);
      memcpy(&u0, state + 32, 8);
      s = vop_block(state, points + (size_t)RAW * start, RAW * (int32_t)n, n, samples, RAW * (int32_t)samples_n, lb,
                    RAW * 128, ub, RAW * 128);
      memcpy(&l1, state + 24, 8);
      memcpy(&u1, state + 32, 8);
      /* Each call fills lb and ub from their start, so the new records are appended at low and up.
         By the formula in split_test_util.hpp, the first block holds samples 13, 40, 67, 94 and
         121, which leaves 128 - 5 = 123 records to share between the two. */
      memcpy(lower + RAW * low, lb, (size_t)(RAW * (l1 - l0)));
      memcpy(upper + RAW * up, ub, (size_t)(RAW * (u1 - u0)));
      low += l1 - l0;
      up += u1 - u0;
    }
    put_i32("vop_block/status", s);
    put("vop_block/samples", samples, (uint64_t)RAW * samples_n);
    put("vop_block/lower", lower, (uint64_t)(RAW * low));
    put("vop_block/upper", upper, (uint64_t)(RAW * up));
    put("vop_block/state", state, 64);
    free(lower), free(upper), free(lb), free(ub);
  }

  /* Indexed forms: a listed run of 600 indices with repeats, any order. */
  {
    enum { RUN = 600 };
    unsigned char *idx = zalloc(8 * RUN), *out = zalloc((size_t)RAW * RUN);
    unsigned char* ih = zalloc(8 * RUN);
    for (int i = 0; i < RUN; ++i) store_u64(idx + 8 * i, next_u32() % NPOINTS);
    put("vopi/indices", idx, 8 * RUN);

    memset(samples, 0, (size_t)RAW * samples_n);
    s = vopi_memory(points, (uint64_t)RAW * NPOINTS, NPOINTS, idx, 8 * RUN, RUN, 0, samples_n, 2, 11.5, samples,
                    RAW * (int32_t)samples_n, ih, 8 * RUN, state);
    put_i32("vopi_memory/status", s);
    put("vopi_memory/samples", samples, (uint64_t)RAW * samples_n);
    /* The indexed forms return 8-byte indices for the halves and whole records only for the
       samples, hence 8 * 563 bytes here. */
    put("vopi_memory/halves", ih, 8 * (RUN - samples_n));
    put("vopi_memory/state", state, 64);

    s = vopi_gather(points, (uint64_t)RAW * NPOINTS, NPOINTS, idx, 8 * RUN, RUN, 0, out, RAW * RUN);
    put_i32("vopi_gather/status", s);
    put("vopi_gather/out", out, (uint64_t)RAW * RUN);

    /* Sequential block over the first 300 points, one block. */
    {
      unsigned char *lo = zalloc(8 * 300), *hi = zalloc(8 * 300);
      memset(samples, 0, (size_t)RAW * samples_n);
      s = vop_init(state, 300, 5, 0, 103.0);
      /* The block call runs only on an initialised state; otherwise the status of vop_init is kept
         and recorded. */
      if (s == 0)
        s = vopi_block(state, points, (uint64_t)RAW * NPOINTS, NPOINTS, NULL, 0, 300, 1, samples, RAW * 5, lo, 8 * 300,
                       hi, 8 * 300);
      put_i32("vopi_block/status", s);
      put("vopi_block/samples", samples, (uint64_t)RAW * 5);
      put("vopi_block/state", state, 64);
      {
        int64_t l, u;
        /* The state was initialised for this one block, so its totals are directly the lengths of
           lo and hi, with no earlier counts to subtract. */
        memcpy(&l, state + 24, 8);
        memcpy(&u, state + 32, 8);
        put("vopi_block/lower", lo, (uint64_t)(8 * l));
        put("vopi_block/upper", hi, (uint64_t)(8 * u));
      }
      free(lo), free(hi);
    }
    free(idx), free(out), free(ih);
  }

  /* Global ids: a window of points 200..999 with base id 5000, a listed block
   * of strictly increasing ids, and a sequential gather. */
  {
    enum { WIN = 800, IDS = 250 };
    const int64_t base = 5000;
    unsigned char *ids = zalloc(8 * IDS), *lo = zalloc(8 * IDS), *hi = zalloc(8 * IDS);
    unsigned char* out = zalloc((size_t)RAW * 40);
    uint64_t id = (uint64_t)base;
    for (int i = 0; i < IDS; ++i) {
      /* A step of 1 to 3 keeps the ids strictly increasing and inside the window: the first is at
         least 5001 and the last at most 5000 + 250 * 3 = 5750, below the end at 5800. */
      id += 1 + next_u32() % 3;
      store_u64(ids + 8 * i, id);
    }
    put("vopi2/ids", ids, 8 * IDS);
    s = vopi2_validate(ids, 8 * IDS, IDS, (uint64_t)base + WIN);
    put_i32("vopi2_validate/status", s);

    memset(samples, 0, (size_t)RAW * samples_n);
    s = vop_init(state, IDS, 9, 0, 103.0);
    if (s == 0)
      s = vopi2_block(state, points + (size_t)RAW * 200, (uint64_t)RAW * WIN, WIN, base, ids, 8 * IDS, IDS, 0, samples,
                      RAW * 9, lo, 8 * IDS, hi, 8 * IDS);
    put_i32("vopi2_block/status", s);
    put("vopi2_block/samples", samples, (uint64_t)RAW * 9);
    put("vopi2_block/state", state, 64);
    {
      int64_t l, u;
      memcpy(&l, state + 24, 8);
      memcpy(&u, state + 32, 8);
      put("vopi2_block/lower", lo, (uint64_t)(8 * l));
      put("vopi2_block/upper", hi, (uint64_t)(8 * u));
    }
    /* The 40 ids start at 5700, which is window position 700, so the gather covers points 900 to
       939 and stays within the 800 points passed. */
    s = vopi2_gather(points + (size_t)RAW * 200, (uint64_t)RAW * WIN, WIN, base, NULL, 0, 40, 1, base + 700, out,
                     RAW * 40);
    put_i32("vopi2_gather/status", s);
    put("vopi2_gather/out", out, (uint64_t)RAW * 40);
    free(ids), free(lo), free(hi), free(out);
  }
  free(samples), free(halves);
}

/* One signature for both encoders, so the same loop can drive them over identical input. */
typedef int32_t (*encode_fn)(const uint8_t*, int32_t, int32_t, int32_t, const double*, const double*, uint8_t*, int32_t,
                             double*, int32_t*, int32_t*);

static void quantize_cases(unsigned char* points) {
  static const double box_min[3] = {100.0, 200.0, 10.0};
  static const double box_max[3] = {106.0, 206.0, 16.0};
  const encode_fn fns[2] = {voq_encode_scalar, voq_encode_sse2};
  const char* names[2] = {"scalar", "sse2"};
  const int strides[2] = {11, 14};
  /* From point 0 the NaN y of point 17 stops the call (a partial output);
   * from point 19 every point encodes. */
  const int firsts[2] = {0, 19};
  char key[96];
  for (int f = 0; f < 2; ++f)
    for (int k = 0; k < 2; ++k)
      for (int o = 0; o < 2; ++o) {
        const int32_t count = NPOINTS - firsts[o];
        /* Sized for the larger stride and the full point count, which covers all eight
           combinations. After a stopped call the unwritten rest is still zero, so the whole buffer
           can be recorded. */
        unsigned char* out = zalloc((size_t)14 * NPOINTS);
        double max_error = 0.0;
        /* The starting value 7 makes it visible in the output whether the call set these two. */
        int32_t fi = 7, fa = 7;
        int32_t s = fns[f](points + (size_t)RAW * firsts[o], RAW * count, count, strides[k], box_min, box_max, out,
                           strides[k] * count, &max_error, &fi, &fa);
        unsigned char b[8];
        snprintf(key, sizeof key, "voq/%s/%d/%d/status", names[f], strides[k], firsts[o]);
        put_i32(key, s);
        snprintf(key, sizeof key, "voq/%s/%d/%d/out", names[f], strides[k], firsts[o]);
        put(key, out, (uint64_t)strides[k] * count);
        snprintf(key, sizeof key, "voq/%s/%d/%d/max_error", names[f], strides[k], firsts[o]);
        put_f64(key, max_error);
        snprintf(key, sizeof key, "voq/%s/%d/%d/failed", names[f], strides[k], firsts[o]);
        for (int i = 0; i < 4; ++i) b[i] = (unsigned char)((uint32_t)fi >> (8 * i));
        for (int i = 0; i < 4; ++i) b[4 + i] = (unsigned char)((uint32_t)fa >> (8 * i));
        put(key, b, 8);
        free(out);
      }
}

static void e57_cases(void) {
  enum { N = 9000 };
  unsigned char* rec = zalloc((size_t)40 * N);
  unsigned char* pts = zalloc((size_t)29 * 4096);
  E57PackStats stats;
  char key[64];
  for (int i = 0; i < N; ++i) {
    unsigned char* r = rec + (size_t)40 * i;
    store_f64(r, -50.0 + (next_u32() % 1000000) * 0.0001);
    store_f64(r + 8, 20.0 + (next_u32() % 1000000) * 0.0001);
    store_f64(r + 16, (next_u32() % 100000) * 0.001);
    store_f64(r + 24, (double)(next_u32() % 256));
    r[32] = (unsigned char)next_u32();
    r[33] = (unsigned char)next_u32();
    r[34] = (unsigned char)next_u32();
    r[35] = (unsigned char)(next_u32() % 7 == 0);
    r[36] = (unsigned char)(next_u32() % 11 == 0);
    r[37] = (unsigned char)(next_u32() % 13 == 0);
    /* Replaces the x stored above, so this has to follow that store. The draw for x has been made
       either way, so the later records do not depend on the flag. */
    if (r[37]) store_f64(r, NAN);
  }
  /* A reserved byte in the third chunk stops that call. */
  rec[(size_t)40 * 8500 + 38] = 1;
  put("voep/records", rec, (uint64_t)40 * N);
  for (int c = 0; c < 3; ++c) {
    int first = 4096 * c;
    /* 9000 records give chunks of 4096, 4096 and 808. Record 8500, spoiled above, is number 308 of
       the last chunk, so the first two are unaffected by it. */
    uint32_t n = N - first < 4096 ? (uint32_t)(N - first) : 4096;
    int32_t s;
    memset(pts, 0, (size_t)29 * 4096);
    s = voep_pack(rec + (size_t)40 * first, n, pts, 29 * 4096, 15, 4096, &stats);
    snprintf(key, sizeof key, "voep/%d/status", c);
    put_i32(key, s);
    snprintf(key, sizeof key, "voep/%d/points", c);
    /* The length comes from the statistics, so a chunk that stops early contributes only the
       points counted as packed. */
    put(key, pts, (uint64_t)29 * (uint32_t)stats.packed);
    snprintf(key, sizeof key, "voep/%d/stats", c);
    /* The struct is written as it lies in memory, so a change to the layout of E57PackStats
       changes this entry. */
    put(key, &stats, sizeof stats);
  }
  free(rec), free(pts);
}

static void index_delta_cases(void) {
  /* One list per payload form, by its largest gap, plus the longest list. */
  static const uint32_t gaps[] = {1, 2, 256, 65536, 70000, 3};
  static const int counts[] = {500, 501, 777, 64, 100, 16384};
  char key[64];
  for (int c = 0; c < 6; ++c) {
    int n = counts[c];
    unsigned char *list = zalloc((size_t)8 * n), *stream = zalloc(8 + (size_t)4 * n);
    unsigned char* back = zalloc((size_t)8 * n);
    uint64_t v = next_u32() % 1000;
    uint32_t written = 0, decoded = 0;
    int32_t s;
    for (int i = 0; i < n; ++i) {
      store_u64(list + 8 * i, v);
      /* The step lies between 1 and gaps[c], so the list is strictly increasing; with a gap of 1
         it is a plain run of consecutive values. */
      v += 1 + next_u32() % gaps[c];
    }
    s = idd_encode(list, 8 * (int64_t)n, n, stream, 8 + 4 * (int64_t)n, &written);
    snprintf(key, sizeof key, "idd/%d/list", c);
    put(key, list, (uint64_t)8 * n);
    snprintf(key, sizeof key, "idd/%d/encode_status", c);
    put_i32(key, s);
    snprintf(key, sizeof key, "idd/%d/stream", c);
    put(key, stream, written);
    /* Decodes exactly the bytes the encoder reported, so this half depends on the encoding above
       having set written. */
    s = idd_decode(stream, written, back, 8 * (int64_t)n, &decoded);
    snprintf(key, sizeof key, "idd/%d/decode_status", c);
    put_i32(key, s);
    snprintf(key, sizeof key, "idd/%d/decoded", c);
    put(key, back, (uint64_t)8 * decoded);
    free(list), free(stream), free(back);
  }
}

static void index32_cases(void) {
  enum { N = 37 };
  /* The 5 bytes after the 37 values are filled with a pattern and dumped with the rest, so a write
     past the values would show in the entries. */
  unsigned char buf[8 * N + 5];
  int32_t s;
  for (int i = 0; i < N; ++i) store_u64(buf + 8 * i, next_u32());
  for (int i = 8 * N; i < 8 * N + 5; ++i) buf[i] = 0xA5;
  /* Packing and unpacking both work inside buf, so each stage must be recorded before the next
     call overwrites it. */
  put("id32/expanded", buf, sizeof buf);
  s = id32_pack_sse2(buf, sizeof buf, N);
  put_i32("id32/pack_status", s);
  put("id32/packed", buf, sizeof buf);
  /* Garbage in the upper half, which unpacking must clear. */
  memset(buf + 4 * N, 0xEE, 4 * N);
  put("id32/compact", buf, sizeof buf);
  s = id32_unpack_scalar(buf, sizeof buf, N);
  put_i32("id32/unpack_status", s);
  put("id32/unpacked", buf, sizeof buf);
}

static void georeference_cases(const char* data_dir) {
  /* WGS 84 longitude/latitude to UTM zone 32N, some points outside it. */
  enum { N = 12 };
  Transform* t = NULL;
  char error[512];
  char name[256];
  unsigned char in[24 * N], outp[24 * N], ok[4 * N];
  int32_t r = vg_create(data_dir, 4326, 32632, &t, error, sizeof error);
  put_i32("vg/create", r);
  put("vg/create_error", error, strlen(error));
  /* A zero result means there is no handle. The file then ends with the status and the message,
     and the other vg entries are absent. */
  if (!r) return;
  for (int i = 0; i < N; ++i) {
    double x = 6.0 + (next_u32() % 600000) * 0.00001, y = 40.0 + (next_u32() % 400000) * 0.0001;
    /* The outputs start at -1, so a point whose call stores nothing is recorded with that value. */
    double z = (next_u32() % 1000) * 0.5, ox = -1, oy = -1, oz = -1;
    int32_t res;
    if (i == 3) x = 30.0; /* outside the zone's area of use */
    if (i == 4) y = 95.0; /* outside the latitude domain */
    res = vg_transform_xyz(t, x, y, z, &ox, &oy, &oz, error, sizeof error);
    store_f64(in + 24 * i, x), store_f64(in + 24 * i + 8, y), store_f64(in + 24 * i + 16, z);
    store_f64(outp + 24 * i, ox), store_f64(outp + 24 * i + 8, oy), store_f64(outp + 24 * i + 16, oz);
    for (int b = 0; b < 4; ++b) ok[4 * i + b] = (unsigned char)((uint32_t)res >> (8 * b));
  }
  put("vg/in", in, sizeof in);
  put("vg/out", outp, sizeof outp);
  put("vg/ok", ok, sizeof ok);
  for (uint32_t w = 0; w < 2; ++w) {
    int32_t kind = 0, axes = 0;
    double units[3], area[4];
    char key[32];
    vg_crs_info(t, w, &kind, &axes, units, area, name, sizeof name);
    snprintf(key, sizeof key, "vg/crs%u/name", w);
    put(key, name, strlen(name));
    snprintf(key, sizeof key, "vg/crs%u/numbers", w);
    {
      /* Layout of the 64 bytes: kind at 0, axes at 4, the three units from 8 and the four area
         bounds from 32. */
      unsigned char b[8 + 56];
      for (int i = 0; i < 4; ++i) b[i] = (unsigned char)((uint32_t)kind >> (8 * i));
      for (int i = 0; i < 4; ++i) b[4 + i] = (unsigned char)((uint32_t)axes >> (8 * i));
      for (int i = 0; i < 3; ++i) store_f64(b + 8 + 8 * i, units[i]);
      for (int i = 0; i < 4; ++i) store_f64(b + 32 + 8 * i, area[i]);
      put(key, b, sizeof b);
    }
  }
  vg_destroy(t);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s OUTPUT [PROJ_DATA_DIR]\n", argv[0]);
    return 2;
  }
  out_file = fopen(argv[1], "wb");
  if (!out_file) {
    perror(argv[1]);
    return 2;
  }
  {
    unsigned char* points = make_points();
    put("points", points, (uint64_t)RAW * NPOINTS);
    split_cases(points);
    quantize_cases(points);
    free(points);
  }
  e57_cases();
  index_delta_cases();
  index32_cases();
  if (argc > 2) georeference_cases(argv[2]);
  /* Buffered data may reach the disk only at the close, so a full disk can first show up here and
     has to count as a failure. */
  return fclose(out_file) == 0 ? 0 : 2;
}
