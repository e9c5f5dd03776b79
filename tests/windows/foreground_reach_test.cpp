#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/windows/foreground_reach.hpp"
#include "platform/windows/handles.hpp"

namespace quillet {
namespace {

constexpr DWORD kLow = SECURITY_MANDATORY_LOW_RID;
constexpr DWORD kMedium = SECURITY_MANDATORY_MEDIUM_RID;
constexpr DWORD kHigh = SECURITY_MANDATORY_HIGH_RID;
constexpr DWORD kSystem = SECURITY_MANDATORY_SYSTEM_RID;

TEST(ForegroundReach, ElevatedAndConsoleWindowsAreToldApart) {
    struct Case {
        const char* name;
        ForegroundFacts facts;
        KeyBarrier expected;
    };
    const Case cases[] = {
        {"an editor at our level", {L"Notepad", kMedium, kMedium, false}, KeyBarrier::None},
        {"a sandboxed browser below us",
         {L"Chrome_WidgetWin_1", kLow, kMedium, false},
         KeyBarrier::None},
        {"an administrator's editor", {L"Notepad", kHigh, kMedium, false}, KeyBarrier::Elevated},
        {"a system window", {L"Notepad", kSystem, kHigh, false}, KeyBarrier::Elevated},
        {"a token we may not read",
         {L"Notepad", std::nullopt, kMedium, false},
         KeyBarrier::Elevated},
        {"elevated ourselves, an elevated editor",
         {L"Notepad", kHigh, kHigh, false},
         KeyBarrier::None},
        {"the console", {L"ConsoleWindowClass", kMedium, kMedium, false}, KeyBarrier::Console},
        {"Windows Terminal",
         {L"CASCADIA_HOSTING_WINDOW_CLASS", kMedium, kMedium, false},
         KeyBarrier::Console},
        {"a pseudo-console",
         {L"PseudoConsoleWindow", kMedium, kMedium, false},
         KeyBarrier::Console},
        {"an administrator's console: no key arrives at all",
         {L"ConsoleWindowClass", kHigh, kMedium, false},
         KeyBarrier::Elevated},
        {"a class that only starts like a console's",
         {L"ConsoleWindowClassX", kMedium, kMedium, false},
         KeyBarrier::None},
        {"our own window", {L"quillet", std::nullopt, kMedium, true}, KeyBarrier::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key_barrier_of(c.facts), c.expected);
    }
}

// The real facts: a window of ours, foreground, named like the console's.
TEST(ForegroundReach, TheSystemsFactsOfAForegroundWindow) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ConsoleWindowClass";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    win::UniqueWindow window(CreateWindowExW(0, L"ConsoleWindowClass", L"console",
                                             WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                             GetModuleHandleW(nullptr), nullptr));
    ASSERT_TRUE(window);
    ShowWindow(window.get(), SW_SHOW);
    SetForegroundWindow(window.get());
    if (GetForegroundWindow() != window.get()) GTEST_SKIP() << "no foreground window here";
    const auto facts = foreground_facts();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->window_class, L"ConsoleWindowClass");
    EXPECT_TRUE(facts->own_process);
    // Our own token is readable: its level is our own.
    EXPECT_EQ(facts->integrity, facts->own_integrity);
    EXPECT_EQ(key_barrier_of(*facts), KeyBarrier::Console);
}

}  // namespace
}  // namespace quillet
