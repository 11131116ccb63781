#include "records.hpp"

#if defined(__x86_64__)
#include "lanes_avx2.hpp"

namespace vef {
namespace {

// How a narrow field's raw values reach their lanes: bytes and 16-bit
// values that start on a byte are widened, the rest shuffled and shifted.
enum Load { kPacked, kBytes, kShorts };

struct Narrow {
  Lanes u;
  const uint8_t* q;
  const uint8_t* table;
  unsigned width;
  Load load;
};

// The entries of the next eight values of f, one a lane, 0..255.
__attribute__((target("avx2"))) inline __m256i next_entries(Narrow& f, __m256i& over) {
  __m256i raw;
  if (f.load == kBytes)
    raw = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f.q)));
  else if (f.load == kShorts)
    raw = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f.q)));
  else
    raw = raw_lanes(f.u, f.q);
  f.q += f.width;
  over = _mm256_or_si256(over, _mm256_cmpgt_epi32(raw, f.u.limit));
  __m256i e;
  if (f.u.lookup == kShuffle)
    e = entry_lanes<kShuffle>(f.u, f.table, raw);
  else if (f.u.lookup == kShift)
    e = entry_lanes<kShift>(f.u, f.table, raw);
  else
    e = entry_lanes<kGather>(f.u, f.table, raw);
  return _mm256_and_si256(e, _mm256_set1_epi32(0xFF));
}

// An absent field's lanes are 0.
__attribute__((target("avx2"))) inline __m256i entries_of(bool present, Narrow& f, __m256i& over) {
  return present ? next_entries(f, over) : _mm256_setzero_si256();
}

struct Axis {
  const uint8_t* q;
  __m128i low, limit;
  __m256d scale, offset;
};

// An unsigned compare in AVX2: both sides biased by 2^31, then signed.
constexpr int32_t kBias = INT32_MIN;

// Values i .. i + 3 of an axis as numbers: the arithmetic of the column
// path, raw + low in 32 bits, to double, * scale, + offset (no fused
// multiply-add: this function is compiled for AVX2 alone).
__attribute__((target("avx2"))) inline __m256d axis_values(const Axis& a, size_t i, __m128i& over) {
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.q + 4 * i));
  over = _mm_or_si128(over, _mm_cmpgt_epi32(_mm_xor_si128(raw, _mm_set1_epi32(kBias)), a.limit));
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

}  // namespace

// Eight records a step. Each narrow field gives eight entries in 32-bit
// lanes; the flags then clear the levels and colours they mark invalid, as
// finish does, the lanes are packed into the tails (red, green, blue,
// colour_invalid | intensity_invalid, point_invalid, 0, 0), and each half
// of four records is transposed from the x, y, z and level columns.
__attribute__((target("avx2"))) bool records_avx2(const RecordStep& step, uint8_t* out, size_t n) {
  Narrow f[kByteRoles] = {};
  bool present[kByteRoles];
  for (int k = 0; k < kByteRoles; ++k) {
    const ByteStream& b = step.bytes[k];
    present[k] = b.p != nullptr;
    if (!present[k]) continue;
    f[k].u = lanes_for(b.bit, b.width, b.range, b.table, b.shift);
    f[k].q = b.p + (b.bit >> 3);
    f[k].table = b.table;
    f[k].width = b.width;
    const bool aligned = (b.bit & 7) == 0;
    f[k].load = aligned && b.width == 8 ? kBytes : aligned && b.width == 16 ? kShorts : kPacked;
  }
  Axis a[3];
  for (int k = 0; k < 3; ++k) {
    const AxisStream& s = step.axis[k];
    a[k].q = s.q;
    a[k].low = _mm_set1_epi32(static_cast<int32_t>(s.low));
    a[k].limit = _mm_set1_epi32(static_cast<int32_t>(s.range ^ static_cast<uint32_t>(kBias)));
    a[k].scale = _mm256_set1_pd(s.scale);
    a[k].offset = _mm256_set1_pd(s.offset);
  }
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
  __m256i over = zero;
  __m128i axis_over = _mm_setzero_si128();
  for (size_t i = 0; i < n; i += 8) {
    const __m256i no_point = entries_of(present[kState], f[kState], over);
    __m256i level = zero, no_intensity = one;
    if (step.intensity) {
      level = entries_of(present[kIntensity], f[kIntensity], over);
      no_intensity = entries_of(present[kIntensityInvalid], f[kIntensityInvalid], over);
      level = _mm256_and_si256(level, _mm256_cmpeq_epi32(no_intensity, zero));
    }
    __m256i rgb = zero, no_colour = one;
    if (step.colour) {
      const __m256i red = entries_of(present[kRed], f[kRed], over), green = entries_of(present[kGreen], f[kGreen], over), blue = entries_of(present[kBlue], f[kBlue], over);
      no_colour = entries_of(present[kColourInvalid], f[kColourInvalid], over);
      rgb = _mm256_or_si256(red, _mm256_or_si256(_mm256_slli_epi32(green, 8), _mm256_slli_epi32(blue, 16)));
      rgb = _mm256_and_si256(rgb, _mm256_cmpeq_epi32(no_colour, zero));
    }
    const __m256i low = _mm256_or_si256(rgb, _mm256_slli_epi32(no_colour, 24));
    const __m256i high = _mm256_or_si256(no_intensity, _mm256_slli_epi32(no_point, 8));
    const __m256i t0145 = _mm256_unpacklo_epi32(low, high), t2367 = _mm256_unpackhi_epi32(low, high);
    const __m256d levels[2] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(level)),
                               _mm256_cvtepi32_pd(_mm256_extracti128_si256(level, 1))};
    for (int h = 0; h < 2; ++h) {
      const size_t j = i + 4 * static_cast<size_t>(h);
      const __m256d x = axis_values(a[0], j, axis_over), y = axis_values(a[1], j, axis_over),
                    z = axis_values(a[2], j, axis_over);
      const __m128i t01 = h ? _mm256_extracti128_si256(t0145, 1) : _mm256_castsi256_si128(t0145);
      const __m128i t23 = h ? _mm256_extracti128_si256(t2367, 1) : _mm256_castsi256_si128(t2367);
      put_four(out + 40 * j, x, y, z, levels[h], t01, t23);
    }
  }
  return _mm256_testz_si256(over, over) && _mm_testz_si128(axis_over, axis_over);
}

}  // namespace vef
#else
namespace vef {
bool records_avx2(const RecordStep&, uint8_t*, size_t) { return false; }
}  // namespace vef
#endif
