// The calling thread's identity, as stored in Transform::owner_thread,
// unique among live threads.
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
#include <pthread.h>
#endif

namespace vorda::georeference {

inline std::uintptr_t current_thread_id() noexcept {
#if defined(_WIN32)
  return static_cast<std::uintptr_t>(GetCurrentThreadId());  // read from the thread block
#else
  // The thread pointer, which locates each live thread's own thread-local
  // block: one instruction, where a system call (gettid) or a thread-local
  // variable of a shared library would cost a call per point. Else the
  // thread's descriptor. (A child of fork() carries the forking thread's;
  // handles do not survive fork() anyway, since their PROJ state is not
  // fork-safe.)
#if defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer)
  return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
#endif
#endif
  return (std::uintptr_t)pthread_self();  // an integer or a pointer, by platform
#endif
}

}  // namespace vorda::georeference
