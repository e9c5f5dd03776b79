#include "services/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace quillet {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WorkerPool, StopByWaitsForJobsThatEndInTime) {
    WorkerPool pool(2);
    std::atomic<int> done{0};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pool.post([&done] {
            std::this_thread::sleep_for(50ms);
            ++done;
        }));
    }
    std::this_thread::sleep_for(10ms);  // both jobs running
    EXPECT_TRUE(pool.stop_by(Clock::now() + 5s));
    EXPECT_EQ(done.load(), 2);
    EXPECT_FALSE(pool.post([] {}));
}

// A job stuck in a call that never returns must not hold the caller: the pool
// gives up at the deadline, and its thread, left behind, ends on its own once
// the call returns, long after the pool is gone.
TEST(WorkerPool, StopByLeavesAStuckJobBehindAtTheDeadline) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto finished = std::make_shared<std::promise<void>>();
    auto job_ended = finished->get_future();
    {
        WorkerPool pool(1);
        std::promise<void> started;
        ASSERT_TRUE(pool.post([&started, released, finished] {
            started.set_value();
            released.wait();
            finished->set_value();
        }));
        started.get_future().wait();
        const auto asked = Clock::now();
        EXPECT_FALSE(pool.stop_by(asked + 200ms));
        EXPECT_LT(Clock::now() - asked, 2s);
    }
    release.set_value();
    EXPECT_EQ(job_ended.wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);  // the left-behind thread leaves the pool's state
}

}  // namespace
}  // namespace quillet
