// Narrow bit-packed integers (1 to 16 bits a value) turned into bytes
// through a table of every raw value's byte. The scalar form is the
// definition; the AVX2 form, chosen once from what the processor reports,
// gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vef {

// Widest raw value a table covers, and the zero bytes a stream keeps past
// its last value for the vector loads.
constexpr unsigned kMaxTableBits = 16;
constexpr size_t kUnpackSlack = 32;

// Bytes of the table of a field of `width` bits: an entry per raw value, at
// least 16 (the vector form loads 16 at once), and 3 more (it gathers 4
// bytes at each raw value).
constexpr size_t table_bytes(unsigned width) { return ((size_t{1} << width) < 16 ? 16 : size_t{1} << width) + 3; }

// Writes table[raw] for the k values of `width` bits that start at bit
// `bit` of p; false when a raw value exceeds `range` (the bytes are then not
// to be used). `shift` >= 0 says table[raw] == raw >> shift for every raw
// value up to `range` (0 for an 8-bit colour, 8 for a 16-bit one), which
// spares the lookup; -1 when the table is no such shift.
bool table_values(const uint8_t* p, uint64_t bit, unsigned width, uint32_t range, const uint8_t* table, int shift,
                  uint8_t* out, size_t k);
bool table_values_scalar(const uint8_t* p, uint64_t bit, unsigned width, uint32_t range, const uint8_t* table,
                         uint8_t* out, size_t k);
// Present on x86-64 builds only; table_values uses it when the processor
// has AVX2 and the scalar form is not forced.
bool table_values_avx2(const uint8_t* p, uint64_t bit, unsigned width, uint32_t range, const uint8_t* table, int shift,
                       uint8_t* out, size_t k);

// The kernels, each a superset of the one before; a decoder takes the best
// the processor has, at most the limit, when it starts a scan.
enum class Kernel { scalar, avx2 };
// For tests: the best kernel used from now on is at most `limit` (avx2,
// the default, leaves the choice to the processor).
void limit_kernels(Kernel limit);
// The best kernel the processor has and the limit allows.
Kernel best_kernel();
// The processor has AVX2 and the limit allows it.
bool vector_kernels();
// best_kernel() by name: "avx2" or "scalar".
const char* kernel_name();

}  // namespace vef
