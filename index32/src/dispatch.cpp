// The _sse2 exports: the argument checks, then the widest kernel the
// processor allows (chosen once), which leaves the bytes the scalar form does.
#include "checks.hpp"
#include "convert.hpp"

namespace vorda::index32 {

// The switch does not test the processor: a k it cannot run would execute unsupported
// instructions.
Status pack_with(Kernel k, uint8_t* p, uint64_t count) noexcept {
  switch (k) {
#if VORDA_INDEX32_X86
    case Kernel::avx512:
      return pack_avx512(p, count);
    case Kernel::avx2:
      return pack_avx2(p, count);
#endif
#if VORDA_INDEX32_SSE2
    case Kernel::sse2:
      return pack_sse2(p, count);
#endif
    // Also takes any kernel whose case is compiled out above, so every k returns a status.
    default:
      return pack_scalar(p, count);
  }
}

void unpack_with(Kernel k, uint8_t* p, uint64_t count) noexcept {
  switch (k) {
#if VORDA_INDEX32_X86
    case Kernel::avx512:
      return unpack_avx512(p, count);
    case Kernel::avx2:
      return unpack_avx2(p, count);
#endif
#if VORDA_INDEX32_SSE2
    case Kernel::sse2:
      return unpack_sse2(p, count);
#endif
    // No status comes back, since every 32-bit index fits in 64 bits.
    default:
      return unpack_scalar(p, count);
  }
}

}  // namespace vorda::index32

using namespace vorda::index32;

extern "C" {

ID32_API int32_t id32_pack_sse2(void* indices, int64_t indices_bytes, uint64_t count) {
  if (const Status s = check_arguments(indices, indices_bytes, count); s != ok) return s;
  // A null pointer passes the checks when count is 0, so it must stop here, before a kernel that
  // expects at least one index.
  if (count == 0) return ok;
  return pack_with(chosen_kernel(), static_cast<uint8_t*>(indices), count);
}

ID32_API int32_t id32_unpack_sse2(void* indices, int64_t indices_bytes, uint64_t count) {
  if (const Status s = check_arguments(indices, indices_bytes, count); s != ok) return s;
  if (count == 0) return ok;
  // Only count reaches the kernel: with 40 bytes and count 3, bytes 24 to 39 stay untouched.
  unpack_with(chosen_kernel(), static_cast<uint8_t*>(indices), count);
  return ok;
}

}  // extern "C"
