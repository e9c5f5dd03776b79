#pragma once

#include "core/result.hpp"

namespace quillet {

// Restarting the program (after an update has been installed).
//
// A restart happens in two steps, so that the new copy starts only after this
// one has released its window and its global shortcut: request_restart() marks
// it and the caller ends the event loop; once the loop has ended and the
// services are gone, the process entry calls restart_now().
class ProcessControl {
public:
    virtual ~ProcessControl() = default;

    // Main thread. Marks that the program must start again when the loop ends.
    virtual void request_restart() = 0;
    virtual bool restart_requested() const = 0;

    // Replaces this process with a new copy of the same executable, started with
    // no arguments. Returns only on failure.
    virtual Result<void> restart_now() = 0;
};

}  // namespace quillet
