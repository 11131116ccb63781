// The records of the scanner layout in one pass: cartesian 32-bit integer
// coordinates beside narrow integer fields (an invalid state, intensity,
// colours, their flags) that become record bytes through their tables.
// Each record is built from its fields' streams directly, with no columns
// in between. The column path (decode, then finish) is the definition;
// this AVX2 form gives the same bytes, and is chosen once per scan.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vef {

// A 32-bit coordinate stream at a byte: value = raw + low in 32 bits, then
// * scale + offset.
struct AxisStream {
  const uint8_t* q = nullptr;
  uint32_t low = 0, range = 0;
  double scale = 1, offset = 0;
};

// A narrow field looked up through its table (unpack.hpp), or absent (p
// null).
struct ByteStream {
  const uint8_t* p = nullptr;
  uint64_t bit = 0;
  unsigned width = 0;
  uint32_t range = 0;
  const uint8_t* table = nullptr;
  int shift = -1;  // as table_values
};

// Where a narrow field's byte goes.
enum ByteRole { kState, kIntensity, kIntensityInvalid, kRed, kGreen, kBlue, kColourInvalid, kByteRoles };

struct RecordStep {
  AxisStream axis[3];
  ByteStream bytes[kByteRoles];
  bool intensity = false, colour = false;  // the scan has them (all three colours)
};

// Writes n records (n a multiple of 8) at `out`; false when a raw value
// exceeds its range (the records are then not to be used). x86-64 builds
// only; callers check vector_kernels() first.
bool records_avx2(const RecordStep& step, uint8_t* out, size_t n);

}  // namespace vef
