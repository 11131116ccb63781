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
  // The thread's own descriptor, read from the thread pointer: no system
  // call, and no thread-local variable, whose lookup from a shared library
  // costs a call per use. (A child of fork() carries the forking thread's
  // descriptor; handles do not survive fork() anyway, since their PROJ state
  // is not fork-safe.)
  return (std::uintptr_t)pthread_self();  // an integer or a pointer, by platform
#endif
}

}  // namespace vorda::georeference
