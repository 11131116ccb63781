// The conversions after the argument checks, for a buffer of `count` >= 1
// expanded (pack) or compact (unpack) indices at p. The scalar forms are the
// definition; the SSE2 exports run them where SSE2 is absent.
#pragma once

#include <cstdint>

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

}  // namespace vorda::index32
