// The conversions after the argument checks, for a buffer of `count` >= 1
// expanded (pack) or compact (unpack) indices at p. The scalar forms are the
// definition; each vector form beside them gives the same status and bytes.
#pragma once

#include <cstdint>

#include "kernel.hpp"
#include "layout.hpp"

// SSE2 where the processor has it (x86-64 always does), the scalar code
// elsewhere, or when VORDA_INDEX32_PORTABLE asks for it (the tests run that
// build too).
#if !defined(VORDA_INDEX32_PORTABLE) && (defined(__SSE2__) || defined(_M_X64))
#define VORDA_INDEX32_SSE2 1
#else
#define VORDA_INDEX32_SSE2 0
#endif

namespace vorda::index32 {

Status pack_scalar(uint8_t* p, uint64_t count) noexcept;
void unpack_scalar(uint8_t* p, uint64_t count) noexcept;

#if VORDA_INDEX32_SSE2
Status pack_sse2(uint8_t* p, uint64_t count) noexcept;
void unpack_sse2(uint8_t* p, uint64_t count) noexcept;
#endif
#if VORDA_INDEX32_X86
Status pack_avx2(uint8_t* p, uint64_t count) noexcept;
void unpack_avx2(uint8_t* p, uint64_t count) noexcept;
Status pack_avx512(uint8_t* p, uint64_t count) noexcept;
void unpack_avx512(uint8_t* p, uint64_t count) noexcept;
#endif

// The conversions of kernel k (one this processor runs), as the _sse2
// exports use them with chosen_kernel(); the tests and the fuzz target call
// every kernel through them.
Status pack_with(Kernel k, uint8_t* p, uint64_t count) noexcept;
void unpack_with(Kernel k, uint8_t* p, uint64_t count) noexcept;

}  // namespace vorda::index32
