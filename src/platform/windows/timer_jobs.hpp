#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/result.hpp"
#include "platform/windows/message_window.hpp"

namespace quillet::win {

// Jobs that run on the thread that made this object once their time has come,
// from that thread's message loop, in the order of their due times (jobs due
// at the same time in the order they were given). One window timer, always
// set for the earliest job, so nothing wakes the thread while no job waits.
// Destroying it, or clear(), drops the jobs not yet run. Owner thread only;
// a job must not destroy the object that runs it.
class TimerJobs {
public:
    using Clock = std::chrono::steady_clock;

    static Result<std::unique_ptr<TimerJobs>> create();
    ~TimerJobs();
    TimerJobs(const TimerJobs&) = delete;
    TimerJobs& operator=(const TimerJobs&) = delete;

    Result<void> run_at(Clock::time_point due, std::function<void()> job);
    Result<void> run_after(std::chrono::milliseconds delay, std::function<void()> job) {
        return run_at(Clock::now() + delay, std::move(job));
    }

    // Drops every job not yet run, those of a batch being run included.
    void clear();

    std::size_t pending() const { return jobs_.size(); }

private:
    struct Key {};

public:
    explicit TimerJobs(Key) : owner_(GetCurrentThreadId()) {}

private:
    void arm();
    void run_due();

    DWORD owner_;
    std::multimap<Clock::time_point, std::function<void()>> jobs_;
    std::uint64_t generation_ = 0;  // moves on at each clear()
    std::unique_ptr<MessageWindow> window_;
};

}  // namespace quillet::win
