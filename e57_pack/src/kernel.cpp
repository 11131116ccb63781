// The processor test behind chosen_kernel().
#include "kernel.hpp"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if VORDA_E57_X86
#include <cpuid.h>
#endif

namespace vorda::e57 {
namespace {

#if VORDA_E57_X86
// The register state the operating system saves on a switch (XCR0). Asked
// only when CPUID says the OS has enabled XGETBV (OSXSAVE).
uint64_t enabled_state() noexcept {
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return uint64_t{hi} << 32 | lo;
}

Kernel detect() noexcept {
  constexpr uint32_t kOsXsave = 1u << 27, kAvx = 1u << 28;                 // leaf 1, ecx
  constexpr uint32_t kAvx2 = 1u << 5;                                      // leaf 7, ebx
  constexpr uint32_t kAvx512 = 1u << 16 | 1u << 17 | 1u << 30 | 1u << 31;  // F, DQ, BW, VL
  constexpr uint32_t kAvx512Vbmi = 1u << 1 | 1u << 6;                      // leaf 7, ecx: VBMI, VBMI2
  constexpr uint64_t kVectorState = 0x6;                                   // XMM, YMM
  constexpr uint64_t kWideState = 0xE0;                                    // opmask, ZMM0-15 upper, ZMM16-31
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return Kernel::sse2;
  if ((c & kOsXsave) == 0 || (c & kAvx) == 0) return Kernel::sse2;
  const uint64_t state = enabled_state();
  if ((state & kVectorState) != kVectorState) return Kernel::sse2;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 || (b & kAvx2) == 0) return Kernel::sse2;
  if ((b & kAvx512) != kAvx512 || (c & kAvx512Vbmi) != kAvx512Vbmi) return Kernel::avx2;
  if ((state & kWideState) != kWideState) return Kernel::avx2;
  return Kernel::avx512;
}
#elif (defined(__SSE2__) || defined(_M_X64)) && !defined(VORDA_E57_PORTABLE)
Kernel detect() noexcept { return Kernel::sse2; }
#else
Kernel detect() noexcept { return Kernel::scalar; }
#endif

Kernel from_environment(Kernel supported) noexcept {
  const char* name = std::getenv("VORDA_KERNEL");
  if (name == nullptr) return supported;
  for (Kernel k : {Kernel::scalar, Kernel::sse2, Kernel::avx2, Kernel::avx512})
    if (std::strcmp(name, kernel_name(k)) == 0) return k < supported ? k : supported;
  return supported;
}

}  // namespace

Kernel supported_kernel() noexcept {
  static const Kernel k = detect();
  return k;
}

Kernel chosen_kernel() noexcept {
  static const Kernel k = from_environment(supported_kernel());
  return k;
}

const char* kernel_name(Kernel k) noexcept {
  switch (k) {
    case Kernel::scalar:
      return "scalar";
    case Kernel::sse2:
      return "sse2";
    case Kernel::avx2:
      return "avx2";
    case Kernel::avx512:
      return "avx512";
  }
  return "scalar";
}

}  // namespace vorda::e57
