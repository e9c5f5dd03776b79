#include "platform/windows/message_window.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace quillet {
namespace {

constexpr UINT kAsk = WM_APP + 7;

TEST(MessageWindow, AnswersThroughItsHandlerUntilItGoes) {
    std::vector<UINT> seen;
    auto made = win::MessageWindow::create(
        [&](UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
            if (message != kAsk) return std::nullopt;
            seen.push_back(message);
            return static_cast<LRESULT>(wparam * 2);
        });
    ASSERT_TRUE(made);
    auto window = std::move(*made);
    const HWND hwnd = window->hwnd();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(SendMessageW(hwnd, kAsk, 21, 0), 42);
    // Other messages get the default answer.
    EXPECT_EQ(SendMessageW(hwnd, WM_APP + 8, 21, 0), 0);

    PostMessageW(hwnd, kAsk, 1, 0);
    window.reset();
    EXPECT_FALSE(IsWindow(hwnd));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_EQ(seen, std::vector<UINT>{kAsk});
}

TEST(MessageWindow, AWindowDestroyedElsewhereLeavesNoHandleBehind) {
    int calls = 0;
    auto made = win::MessageWindow::create([&](UINT message, WPARAM, LPARAM) {
        if (message == kAsk) ++calls;
        return std::optional<LRESULT>{};
    });
    ASSERT_TRUE(made);
    auto window = std::move(*made);
    const HWND hwnd = window->hwnd();
    ASSERT_TRUE(DestroyWindow(hwnd));
    EXPECT_EQ(window->hwnd(), nullptr);
    // A later window may take the same handle value: the old object must not
    // destroy it or call into it.
    auto second =
        win::MessageWindow::create([](UINT, WPARAM, LPARAM) { return std::optional<LRESULT>{}; });
    ASSERT_TRUE(second);
    const HWND second_hwnd = (*second)->hwnd();
    window.reset();
    EXPECT_TRUE(IsWindow(second_hwnd));
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace quillet
