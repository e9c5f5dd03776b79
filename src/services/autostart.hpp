#pragma once

#include "core/result.hpp"

namespace quillet {

// Starting the program when the user logs on: one entry named after the
// product that starts the executable (its full path) with no arguments.
//
// Threads: any thread; the calls block briefly on the disk or the registry.
class Autostart {
public:
    virtual ~Autostart() = default;

    // Writes the entry (turned on), replacing one the user turned off.
    virtual Result<void> enable() = 0;
    // Removes the entry; succeeds when there is none.
    virtual Result<void> disable() = 0;
    // Whether the entry exists and the user has not turned it off in the
    // system's start-up settings.
    virtual Result<bool> is_enabled() = 0;
};

}  // namespace quillet
