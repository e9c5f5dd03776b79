#include "platform/windows/timer_jobs.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quillet {
namespace {

using namespace std::chrono_literals;
using win::TimerJobs;

// Only a safety net so that a broken timer fails instead of hanging.
constexpr auto kSafety = 10s;

std::unique_ptr<TimerJobs> make_jobs() {
    auto made = TimerJobs::create();
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return made ? std::move(*made) : nullptr;
}

// Runs this thread's message loop until `done()`; false past the safety net.
bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kSafety;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    return true;
}

TEST(TimerJobs, RunInTheOrderOfTheirDueTimesOnTheOwnersThread) {
    auto jobs = make_jobs();
    ASSERT_TRUE(jobs);
    std::vector<std::string> ran;
    std::vector<DWORD> threads;
    auto job = [&](std::string name) {
        return [&ran, &threads, name] {
            ran.push_back(name);
            threads.push_back(GetCurrentThreadId());
        };
    };
    ASSERT_TRUE(jobs->run_after(90ms, job("90")));
    ASSERT_TRUE(jobs->run_after(30ms, job("30 first")));
    ASSERT_TRUE(jobs->run_after(60ms, job("60")));
    ASSERT_TRUE(jobs->run_after(0ms, job("0")));
    ASSERT_TRUE(jobs->run_after(-5ms, job("past")));
    const auto same = TimerJobs::Clock::now() + 30ms;
    ASSERT_TRUE(jobs->run_at(same, job("30 second")));
    ASSERT_TRUE(jobs->run_at(same, job("30 third")));
    // Never at once, even when already due: only from the loop.
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(jobs->pending(), 7u);

    ASSERT_TRUE(pump_until([&] { return ran.size() == 7; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"past", "0", "30 first", "30 second", "30 third", "60",
                                             "90"}));
    EXPECT_EQ(threads, std::vector<DWORD>(7, GetCurrentThreadId()));
    EXPECT_EQ(jobs->pending(), 0u);
}

TEST(TimerJobs, AJobMayAddJobsAndClearTheRestOfItsBatch) {
    auto jobs = make_jobs();
    ASSERT_TRUE(jobs);
    std::vector<std::string> ran;
    const auto due = TimerJobs::Clock::now() + 20ms;
    ASSERT_TRUE(jobs->run_at(due, [&] {
        ran.push_back("first");
        ASSERT_TRUE(jobs->run_after(10ms, [&] { ran.push_back("added"); }));
    }));
    ASSERT_TRUE(pump_until([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "added"}));

    // A job that ends the program's loop drops the rest, its batch included.
    ran.clear();
    bool sentinel = false;
    auto other = make_jobs();
    ASSERT_TRUE(other);
    const auto batch = TimerJobs::Clock::now() + 20ms;
    ASSERT_TRUE(jobs->run_at(batch, [&] {
        ran.push_back("clears");
        jobs->clear();
    }));
    ASSERT_TRUE(jobs->run_at(batch, [&] { ran.push_back("same batch"); }));
    ASSERT_TRUE(jobs->run_after(40ms, [&] { ran.push_back("later"); }));
    ASSERT_TRUE(other->run_after(150ms, [&] { sentinel = true; }));
    ASSERT_TRUE(pump_until([&] { return sentinel; }));
    EXPECT_EQ(ran, std::vector<std::string>{"clears"});
    EXPECT_EQ(jobs->pending(), 0u);
}

TEST(TimerJobs, NothingRunsOnceTheyAreDestroyed) {
    bool ran = false;
    bool sentinel = false;
    auto sentinel_jobs = make_jobs();
    ASSERT_TRUE(sentinel_jobs);
    {
        auto jobs = make_jobs();
        ASSERT_TRUE(jobs);
        ASSERT_TRUE(jobs->run_after(10ms, [&] { ran = true; }));
        // Let its timer come due before the object goes.
        Sleep(50);
    }
    // Jobs that run later than the dropped one prove the loop ran past it.
    ASSERT_TRUE(sentinel_jobs->run_after(100ms, [&] { sentinel = true; }));
    ASSERT_TRUE(pump_until([&] { return sentinel; }));
    EXPECT_FALSE(ran);
}

TEST(TimerJobs, OnlyTheOwnersThreadMayAddJobs) {
    auto jobs = make_jobs();
    ASSERT_TRUE(jobs);
    bool ran = false;
    auto added = std::async(std::launch::async, [&] {
                     return jobs->run_after(0ms, [&] { ran = true; });
                 }).get();
    EXPECT_FALSE(added);
    EXPECT_EQ(jobs->pending(), 0u);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quillet
