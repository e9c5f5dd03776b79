#include "platform/windows/win32_instance.hpp"

#include <windows.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/windows/message_window.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;

std::wstring unique_name() {
    return L"com.brindle.quillet.test-instance-" + std::to_wstring(GetCurrentProcessId());
}

// What a later start finds, claimed from a thread of its own (its instance
// window, if any, lives and goes there) while this thread, the first copy's,
// keeps answering.
struct LaterStart {
    bool failed = false;
    bool took_over = false;
};

std::future<LaterStart> start_later(const std::wstring& name) {
    return std::async(std::launch::async, [name] {
        LaterStart start;
        auto claimed = claim_win32_instance(name);
        start.failed = !claimed;
        start.took_over = claimed && *claimed;
        return start;
    });
}

bool ready(std::future<LaterStart>& later) {
    return later.wait_for(0s) == std::future_status::ready;
}

TEST(Win32Instance, ALaterStartHandsOverToTheRunningCopyAndTakesThePlaceOfALeavingOne) {
    const std::wstring name = unique_name();
    auto first = claim_win32_instance(name);
    ASSERT_TRUE(first && *first) << (first ? "" : first.error().message);
    bool presented = false;
    (*first)->set_handler(
        [&presented](InstanceRequest request) { presented = request == InstanceRequest::Present; });

    // Running: the later start hands over and the first copy comes forward.
    auto handing_over = start_later(name);
    win::wait_answering_sent_messages(std::chrono::steady_clock::now() + 10s,
                                      [&] { return ready(handing_over); });
    ASSERT_TRUE(ready(handing_over));
    const LaterStart handed = handing_over.get();
    EXPECT_FALSE(handed.failed);
    EXPECT_FALSE(handed.took_over);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_TRUE(presented);

    // Leaving: its loop has ended but it still answers while it tears down;
    // the later start waits and runs in its place once it is gone.
    (*first)->set_handler({});
    auto replacing = start_later(name);
    win::wait_answering_sent_messages(std::chrono::steady_clock::now() + 700ms,
                                      [&] { return ready(replacing); });
    EXPECT_FALSE(ready(replacing)) << "the start ended while the first copy was leaving";
    first->reset();
    ASSERT_EQ(replacing.wait_for(10s), std::future_status::ready);
    const LaterStart replaced = replacing.get();
    EXPECT_FALSE(replaced.failed);
    EXPECT_TRUE(replaced.took_over);
}

}  // namespace
}  // namespace quillet
