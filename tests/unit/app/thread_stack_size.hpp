#pragma once

#include <cstddef>

namespace quillet {

// The calling thread's whole stack, as the system reserved it (0 when it
// cannot be told). One file per system.
std::size_t current_thread_stack_size();

}  // namespace quillet
