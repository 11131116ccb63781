// The calling thread's identity, as stored in Transform::owner_thread. On
// Linux the kernel thread id: unique among live threads and cheap to read.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/syscall.h>
#  include <unistd.h>
#endif

namespace vorda::georeference {

inline std::uint32_t current_thread_id() noexcept {
#if defined(_WIN32)
  return static_cast<std::uint32_t>(GetCurrentThreadId());
#else
  return static_cast<std::uint32_t>(::syscall(SYS_gettid));
#endif
}

}  // namespace vorda::georeference
