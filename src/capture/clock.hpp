#pragma once

#include <chrono>
#include <cstdint>

namespace quillet {

// Time as the capture and the replacement see it, so that tests can drive it.
// Callable from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time in whole milliseconds since 1970-01-01 UTC; 0 when the
    // clock is set before that date.
    virtual std::uint64_t wall_ms() = 0;
    // A monotonic time point for deadlines.
    virtual std::chrono::steady_clock::time_point monotonic() = 0;
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Blocks the calling thread for `duration` without running any event loop.
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// The real clock and sleeper (process-wide, stateless).
Clock& system_clock();
Sleeper& system_sleeper();

}  // namespace quillet
