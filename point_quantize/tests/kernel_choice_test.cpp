// The test-only switch behind the per-kernel runs of these suites (ctest
// runs each of them once per kernel, with VORDA_KERNEL naming it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <initializer_list>

#include "kernel.hpp"

namespace {

using vorda::point_quantize::Kernel;

TEST(KernelChoice, RunsTheNamedKernelUnlessTheProcessorLacksIt) {
  // Catches a switch that is not read or not honoured: every per-kernel run
  // would then test the same kernel and the others none.
  using namespace vorda::point_quantize;
  const Kernel supported = supported_kernel();
  const char* name = std::getenv("VORDA_KERNEL");
  Kernel want = supported;  // unset or unknown: the processor's widest
  for (Kernel k : {Kernel::scalar, Kernel::sse2, Kernel::avx2, Kernel::avx512})
    if (name != nullptr && std::strcmp(name, kernel_name(k)) == 0) want = std::min(k, supported);
  EXPECT_EQ(chosen_kernel(), want) << "VORDA_KERNEL=" << (name != nullptr ? name : "(unset)");
}

#if defined(__x86_64__) || defined(_M_X64)
TEST(KernelChoice, EveryX86ProcessorRunsSse2) {
  // Catches a processor test that fails closed and leaves x86-64 on the
  // scalar path.
  EXPECT_GE(vorda::point_quantize::supported_kernel(), Kernel::sse2);
}
#endif

}  // namespace
