#include "app/stack_thread.hpp"

#include <pthread.h>

#include <thread>

#include <gtest/gtest.h>

#include "app/run_host.hpp"

namespace quillet {
namespace {

TEST(StackThread, RunsTheJobOnAnotherThreadWithTheAskedStackAndWaits) {
    std::size_t stack = 0;
    std::thread::id where;
    auto ran = run_on_thread_with_stack(kConfigThreadStackBytes, [&] {
        where = std::this_thread::get_id();
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
        pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_NE(where, std::this_thread::get_id());
    EXPECT_GE(stack, std::size_t{8} * 1024 * 1024);
    EXPECT_EQ(kConfigThreadStackBytes, 8'388'608u);
}

TEST(StackThread, AnImpossibleStackIsAnErrorAndTheJobDoesNotRun) {
    bool ran = false;
    EXPECT_FALSE(run_on_thread_with_stack(1, [&] { ran = true; }));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quillet
