#pragma once
// Threads besides the start-up one: detached, never joined, each with a 2 MiB stack.
#include <cstddef>
#include <functional>

#include "common/result.h"

namespace talvenoro {

inline constexpr size_t kThreadStackBytes = 2 * 1024 * 1024;

// Starts fn on a new detached thread with a stack of stack_bytes. The thread owns fn and
// whatever it captured; on failure nothing runs and the error is the OS's text.
Status spawn_thread(std::function<void()> fn, size_t stack_bytes = kThreadStackBytes);

}  // namespace talvenoro
