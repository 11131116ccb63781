#include "records.hpp"

#if defined(__x86_64__)
#include "lanes_avx2.hpp"

namespace vef {
namespace {

// How a narrow field's raw values reach their lanes: bytes and 16-bit
// values that start on a byte are widened, the rest shuffled and shifted.
enum Load { kPacked, kBytes, kShorts };

// Records a chunk: the entries of every field for 128 records stay in the
// first-level cache.
constexpr size_t kChunkBlocks = 16;

struct Narrow {
  Lanes u;
  const uint8_t* q;
  const uint8_t* table;
  unsigned width;
  Load load;
  bool full;      // the range is every value of the width
  bool identity;  // the table is raw itself
};

// The entries of the next blocks of eight values of f, one a lane,
// 0..255, to e: one loop for each way of loading and looking up, and of
// checking the range (not needed when it is every value of the width).
template <Load kLoad, Lookup kLookup, bool kCheck>
__attribute__((target("avx2"))) void entry_blocks(Narrow& f, size_t blocks, __m256i* e, __m256i& out_of_range) {
  // Kept in a register through the loop: `out_of_range` lies in memory.
  const Lanes u = f.u;
  const uint8_t* q = f.q;
  __m256i over = _mm256_setzero_si256();
  for (size_t b = 0; b < blocks; ++b, q += f.width) {
    __m256i raw;
    if constexpr (kLoad == kBytes)
      raw = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
    else if constexpr (kLoad == kShorts)
      raw = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
    else
      raw = raw_lanes(u, q);
    if constexpr (kCheck) over = _mm256_or_si256(over, _mm256_cmpgt_epi32(raw, u.limit));
    // A shift of a raw value up to the range is its entry, below 256.
    if constexpr (kLookup == kShift || kLookup == kIdentity)
      e[b] = entry_lanes<kLookup>(u, f.table, raw);
    else
      e[b] = _mm256_and_si256(entry_lanes<kLookup>(u, f.table, raw), _mm256_set1_epi32(0xFF));
  }
  f.q = q;
  out_of_range = _mm256_or_si256(out_of_range, over);
}

template <Load kLoad, Lookup kLookup>
__attribute__((target("avx2"))) void entry_blocks(Narrow& f, size_t blocks, __m256i* e, __m256i& over) {
  if (f.full) return entry_blocks<kLoad, kLookup, false>(f, blocks, e, over);
  entry_blocks<kLoad, kLookup, true>(f, blocks, e, over);
}

template <Load kLoad>
__attribute__((target("avx2"))) void entry_blocks(Narrow& f, size_t blocks, __m256i* e, __m256i& over) {
  if (f.u.lookup == kShift && f.identity) return entry_blocks<kLoad, kIdentity>(f, blocks, e, over);
  if (f.u.lookup == kShift) return entry_blocks<kLoad, kShift>(f, blocks, e, over);
  if (f.u.lookup == kShuffle) return entry_blocks<kLoad, kShuffle>(f, blocks, e, over);
  entry_blocks<kLoad, kGather>(f, blocks, e, over);
}

__attribute__((target("avx2"))) void entry_blocks(Narrow& f, size_t blocks, __m256i* e, __m256i& over) {
  if (f.load == kBytes) return entry_blocks<kBytes>(f, blocks, e, over);
  if (f.load == kShorts) return entry_blocks<kShorts>(f, blocks, e, over);
  entry_blocks<kPacked>(f, blocks, e, over);
}

struct Axis {
  const uint8_t* q;
  __m128i low;
  __m256d scale, offset;
};

// Values i .. i + 3 of an axis as numbers: the arithmetic of the column
// path, raw + low in 32 bits, to double, * scale, + offset (no fused
// multiply-add: this function is compiled for AVX2 alone). `top` keeps the
// largest raw value of each lane, compared with the range at the end.
__attribute__((target("avx2"))) inline __m256d axis_values(const Axis& a, size_t i, __m128i& top) {
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.q + 4 * i));
  top = _mm_max_epu32(top, raw);
  const __m256d v = _mm256_cvtepi32_pd(_mm_add_epi32(raw, a.low));
  return _mm256_add_pd(_mm256_mul_pd(v, a.scale), a.offset);
}

// Four records: x, y, z and the intensity level as rows, then the tails
// (bytes 32..39) from the two 64-bit halves of t01 (records 0, 1) and t23.
__attribute__((target("avx2"))) inline void put_four(uint8_t* at, __m256d x, __m256d y, __m256d z, __m256d level,
                                                     __m128i t01, __m128i t23) {
  const __m256d xy02 = _mm256_unpacklo_pd(x, y), xy13 = _mm256_unpackhi_pd(x, y);
  const __m256d zl02 = _mm256_unpacklo_pd(z, level), zl13 = _mm256_unpackhi_pd(z, level);
  constexpr size_t kRecord = 40;
  _mm256_storeu_pd(reinterpret_cast<double*>(at), _mm256_permute2f128_pd(xy02, zl02, 0x20));
  _mm256_storeu_pd(reinterpret_cast<double*>(at + kRecord), _mm256_permute2f128_pd(xy13, zl13, 0x20));
  _mm256_storeu_pd(reinterpret_cast<double*>(at + 2 * kRecord), _mm256_permute2f128_pd(xy02, zl02, 0x31));
  _mm256_storeu_pd(reinterpret_cast<double*>(at + 3 * kRecord), _mm256_permute2f128_pd(xy13, zl13, 0x31));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 32), t01);
  _mm_storeh_pd(reinterpret_cast<double*>(at + kRecord + 32), _mm_castsi128_pd(t01));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 2 * kRecord + 32), t23);
  _mm_storeh_pd(reinterpret_cast<double*>(at + 3 * kRecord + 32), _mm_castsi128_pd(t23));
}

// The narrow fields of a step, ready for entry_blocks.
struct Fields {
  Narrow f[kByteRoles];  // set for the present ones
  bool present[kByteRoles] = {};
  // The entries of a chunk of records, field by field; an absent field's
  // stay 0.
  alignas(32) __m256i e[kByteRoles][kChunkBlocks];
  __m256i over;
  // Red, green and blue as bytes that are their own entries (8-bit colours
  // over 0..255, the usual ones), read straight by the block loop from
  // these bytes of the step's first record instead of through e.
  bool rgb_bytes = false;
  const uint8_t* rgb[3] = {};
};

__attribute__((target("avx2"))) void set_up(const RecordStep& step, Fields& fs) {
  for (int k = 0; k < kByteRoles; ++k) {
    const ByteStream& b = step.bytes[k];
    fs.present[k] = b.p != nullptr;
    if (!fs.present[k]) {
      for (__m256i& lanes : fs.e[k]) lanes = _mm256_setzero_si256();
      continue;
    }
    Narrow& f = fs.f[k];
    f.u = lanes_for(b.bit, b.width, b.range, b.table, b.shift);
    f.q = b.p + (b.bit >> 3);
    f.table = b.table;
    f.width = b.width;
    f.full = b.range == (1u << b.width) - 1;
    f.identity = b.shift == 0;
    const bool aligned = (b.bit & 7) == 0;
    f.load = aligned && b.width == 8 ? kBytes : aligned && b.width == 16 ? kShorts : kPacked;
  }
  fs.rgb_bytes = step.colour;
  for (int k = kRed; k <= kBlue; ++k)
    fs.rgb_bytes = fs.rgb_bytes && fs.f[k].load == kBytes && fs.f[k].identity && fs.f[k].full;
  if (fs.rgb_bytes)
    for (int k = kRed; k <= kBlue; ++k) {
      fs.rgb[k - kRed] = fs.f[k].q;
      fs.present[k] = false;  // no entries to make
    }
  fs.over = _mm256_setzero_si256();
}

// The entries of the next `blocks` blocks of every field.
__attribute__((target("avx2"))) void next_chunk(Fields& fs, size_t blocks) {
  for (int k = 0; k < kByteRoles; ++k)
    if (fs.present[k]) entry_blocks(fs.f[k], blocks, fs.e[k], fs.over);
}

// Red | green << 8 | blue << 16 of records i .. i + 7 from their bytes:
// the bytes interleaved, as e[kRed] | e[kGreen] << 8 | e[kBlue] << 16 would
// be.
__attribute__((target("avx2"))) inline __m256i rgb_of_bytes(const Fields& fs, size_t i) {
  auto eight = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fs.rgb[k] + i)); };
  const __m128i rg = _mm_unpacklo_epi8(eight(0), eight(1)), b0 = _mm_unpacklo_epi8(eight(2), _mm_setzero_si128());
  return _mm256_set_m128i(_mm_unpackhi_epi16(rg, b0), _mm_unpacklo_epi16(rg, b0));
}

// Block b's levels and tails (records i .. i + 7), a lane a record: the
// flags clear the levels and colours they mark invalid, as finish does;
// `low` is red, green, blue, colour_invalid, `high` intensity_invalid,
// point_invalid.
__attribute__((target("avx2"))) inline void lanes_of_block(const RecordStep& step, const Fields& fs, size_t b, size_t i,
                                                           __m256i& level, __m256i& low, __m256i& high) {
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
  const auto& e = fs.e;
  __m256i no_intensity = one;
  level = zero;
  // (Without their flag fields the flags are 0 and clear nothing.)
  if (step.intensity) {
    no_intensity = zero;
    level = e[kIntensity][b];
    if (fs.present[kIntensityInvalid]) {
      no_intensity = e[kIntensityInvalid][b];
      level = _mm256_and_si256(level, _mm256_cmpeq_epi32(no_intensity, zero));
    }
  }
  __m256i rgb = zero, no_colour = one;
  if (step.colour) {
    no_colour = zero;
    rgb = fs.rgb_bytes ? rgb_of_bytes(fs, i)
                       : _mm256_or_si256(e[kRed][b], _mm256_or_si256(_mm256_slli_epi32(e[kGreen][b], 8),
                                                                     _mm256_slli_epi32(e[kBlue][b], 16)));
    if (fs.present[kColourInvalid]) {
      no_colour = e[kColourInvalid][b];
      rgb = _mm256_and_si256(rgb, _mm256_cmpeq_epi32(no_colour, zero));
    }
  }
  low = _mm256_or_si256(rgb, _mm256_slli_epi32(no_colour, 24));
  high = _mm256_or_si256(no_intensity, _mm256_slli_epi32(e[kState][b], 8));
}

// Every raw coordinate at most its range: max(top, range) == range.
__attribute__((target("avx2"))) bool within(__m256i top, uint32_t range) {
  const __m256i r = _mm256_set1_epi32(static_cast<int32_t>(range));
  return _mm256_testz_si256(_mm256_sub_epi32(_mm256_max_epu32(top, r), r), _mm256_set1_epi32(-1));
}

}  // namespace

// Eight records a step, a chunk of 128 at a time: each narrow field gives
// the entries of the chunk in 32-bit lanes, then each block of eight
// records is packed into tails and each half of four transposed from the x,
// y, z and level columns.
__attribute__((target("avx2"))) bool records_avx2(const RecordStep& step, uint8_t* out, size_t n) {
  Fields fs;
  set_up(step, fs);
  Axis a[3];
  for (int k = 0; k < 3; ++k) {
    const AxisStream& s = step.axis[k];
    a[k].q = s.q;
    a[k].low = _mm_set1_epi32(static_cast<int32_t>(s.low));
    a[k].scale = _mm256_set1_pd(s.scale);
    a[k].offset = _mm256_set1_pd(s.offset);
  }
  __m128i top[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  for (size_t c = 0; c < n; c += 8 * kChunkBlocks) {
    const size_t blocks = n - c < 8 * kChunkBlocks ? (n - c) / 8 : kChunkBlocks;
    next_chunk(fs, blocks);
    for (size_t b = 0; b < blocks; ++b) {
      const size_t i = c + 8 * b;
      __m256i level, low, high;
      lanes_of_block(step, fs, b, i, level, low, high);
      const __m256i t0145 = _mm256_unpacklo_epi32(low, high), t2367 = _mm256_unpackhi_epi32(low, high);
      const __m256d levels[2] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(level)),
                                 _mm256_cvtepi32_pd(_mm256_extracti128_si256(level, 1))};
      for (int h = 0; h < 2; ++h) {
        const size_t j = i + 4 * static_cast<size_t>(h);
        const __m256d x = axis_values(a[0], j, top[0]), y = axis_values(a[1], j, top[1]),
                      z = axis_values(a[2], j, top[2]);
        const __m128i t01 = h ? _mm256_extracti128_si256(t0145, 1) : _mm256_castsi256_si128(t0145);
        const __m128i t23 = h ? _mm256_extracti128_si256(t2367, 1) : _mm256_castsi256_si128(t2367);
        put_four(out + 40 * j, x, y, z, levels[h], t01, t23);
      }
    }
  }
  bool fine = _mm256_testz_si256(fs.over, fs.over);
  for (int k = 0; k < 3; ++k) fine = fine && within(_mm256_castsi128_si256(top[k]), step.axis[k].range);
  return fine;
}

}  // namespace vef
#else
namespace vef {
bool records_avx2(const RecordStep&, uint8_t*, size_t) { return false; }
}  // namespace vef
#endif
