#include "app/stack_thread.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "app/run_host.hpp"
#include "thread_stack_size.hpp"

namespace quillet {
namespace {

TEST(StackThread, RunsTheJobOnAnotherThreadWithTheAskedStackAndWaits) {
    std::size_t stack = 0;
    std::thread::id where;
    auto ran = run_on_thread_with_stack(kConfigThreadStackBytes, [&] {
        where = std::this_thread::get_id();
        stack = current_thread_stack_size();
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
