#include "shell/gtk/main_queue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace quillet::gtk {
namespace {

// Records the thread that destroys it.
struct Probe {
    std::optional<std::thread::id>* destroyed_on;
    ~Probe() { *destroyed_on = std::this_thread::get_id(); }
};

void run_pending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// No loop runs here, so the default context is free: another thread could
// acquire it and would run an invoked job itself, on the wrong thread.
TEST(MainQueue, AJobFromAnotherThreadRunsAndIsDestroyedOnTheMainThreadOnly) {
    const auto main_thread = std::this_thread::get_id();
    std::optional<std::thread::id> ran_on;
    std::optional<std::thread::id> destroyed_on;
    std::thread poster([&] {
        queue_on_main_context([&ran_on, probe = std::make_unique<Probe>(&destroyed_on)] {
            ran_on = std::this_thread::get_id();
        });
    });
    poster.join();
    EXPECT_FALSE(ran_on);
    EXPECT_FALSE(destroyed_on);

    run_pending();
    EXPECT_EQ(ran_on, main_thread);
    EXPECT_EQ(destroyed_on, main_thread);
}

TEST(MainQueue, AJobFromTheMainThreadWaitsForTheLoopToo) {
    bool ran = false;
    queue_on_main_context([&ran] { ran = true; });
    EXPECT_FALSE(ran);
    run_pending();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quillet::gtk
