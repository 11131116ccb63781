// The calling thread's identity, as stored in Transform::owner_thread. On
// Linux the kernel thread id, unique among live threads.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace vorda::georeference {

inline std::uint32_t current_thread_id() noexcept {
#if defined(_WIN32)
  return static_cast<std::uint32_t>(GetCurrentThreadId());  // read from the thread block
#else
  // gettid is a system call: several hundred nanoseconds where system calls
  // are trapped, more than all the rest of a per-point call. A thread's id
  // never changes, so each thread asks once. (A child of fork() inherits
  // the forking thread's copy; handles do not survive fork() anyway, since
  // their PROJ state is not fork-safe.)
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return id;
#endif
}

}  // namespace vorda::georeference
