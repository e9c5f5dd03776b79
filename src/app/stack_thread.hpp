#pragma once

#include <cstddef>
#include <functional>

#include "core/result.hpp"

namespace quillet {

// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it to
// end. Fails, without running the job, when the thread cannot be created.
// One implementation file per system (POSIX: pthread attributes).
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> job);

}  // namespace quillet
