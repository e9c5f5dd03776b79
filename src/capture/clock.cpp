#include "capture/clock.hpp"

#include <thread>

namespace quillet {
namespace {

class SystemClock final : public Clock {
public:
    std::uint64_t wall_ms() override {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
        return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    }
    std::chrono::steady_clock::time_point monotonic() override {
        return std::chrono::steady_clock::now();
    }
};

class SystemSleeper final : public Sleeper {
public:
    void sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

Sleeper& system_sleeper() {
    static SystemSleeper sleeper;
    return sleeper;
}

}  // namespace quillet
