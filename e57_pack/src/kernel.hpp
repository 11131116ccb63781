// Which kernel the hot exports run. The choice is made once per process,
// on first use, from what the processor reports and what the operating
// system has enabled; every kernel gives the bytes of the scalar one.
#pragma once

#include <cstdint>

// Vector kernels exist for x86-64 built by GCC or Clang, which take the
// instruction set per function; elsewhere every export runs its portable
// code.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(VORDA_E57_PORTABLE)
#define VORDA_E57_X86 1
#define VORDA_E57_AVX2 __attribute__((target("avx2")))
// The AVX-512 kernels use the foundation, byte and word, doubleword and
// quadword, vector-length and both byte-permute (VBMI, VBMI2) subsets.
#define VORDA_E57_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,avx512vbmi2,avx2")))
#else
#define VORDA_E57_X86 0
#endif

namespace vorda::e57 {

// Ordered: each kernel needs what the ones before it need.
enum class Kernel : int32_t { scalar = 0, sse2 = 1, avx2 = 2, avx512 = 3 };

// The widest kernel this processor and operating system allow.
Kernel supported_kernel() noexcept;

// The kernel the exports run: supported_kernel(), or a narrower one named by
// the environment variable VORDA_KERNEL (scalar, sse2, avx2, avx512), read
// once. A name wider than the processor allows is capped there; the tests
// set it to run every kernel in turn against the scalar one.
Kernel chosen_kernel() noexcept;

const char* kernel_name(Kernel k) noexcept;

}  // namespace vorda::e57
