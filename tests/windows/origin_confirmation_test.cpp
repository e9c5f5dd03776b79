#include <windows.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/win32_origin_confirmation.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::wstring text_of(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

std::vector<HWND> children_of(HWND window) {
    std::vector<HWND> found;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM out) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(out)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND child_with_text(HWND window, const std::wstring& text) {
    for (HWND child : children_of(window)) {
        if (text_of(child) == text) return child;
    }
    return nullptr;
}

// The question as another thread sees it: what a user would read and click.
HWND wait_for_dialog() {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        if (HWND dialog = FindWindowW(nullptr, L"quillet : serveur");
            dialog != nullptr && IsWindowVisible(dialog)) {
            return dialog;
        }
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

// Runs this thread's loop (the dialog opens from it) until `done` or 15 s.
template <class Done>
void pump_until(Done done) {
    const auto deadline = Clock::now() + 15s;
    MSG msg;
    while (!done() && Clock::now() < deadline) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

struct Answers {
    std::vector<bool> given;
    OriginConfirmation::Done collect() {
        return [this](bool confirmed) { given.push_back(confirmed); };
    }
};

TEST(Win32OriginConfirmation, NamesTheOriginAsPlainTextAndSaysYesOnlyOnUseServer) {
    auto confirmation = make_win32_origin_confirmation();
    Answers answers;
    const std::string origin = "http://localhost:11434<b>gras</b>";
    confirmation->confirm(origin, answers.collect());
    // Never answered from inside the call: the page's message has to return first.
    EXPECT_TRUE(answers.given.empty());

    std::wstring seen;
    bool use_server_found = false;
    std::thread user([&] {
        HWND dialog = wait_for_dialog();
        if (dialog == nullptr) return;
        for (HWND child : children_of(dialog)) seen += text_of(child) + L"\n";
        HWND use = child_with_text(dialog, L"&Utiliser ce serveur");
        use_server_found = use != nullptr;
        if (use != nullptr) SendMessageW(use, BM_CLICK, 0, 0);
    });
    pump_until([&] { return !answers.given.empty(); });
    user.join();

    ASSERT_TRUE(use_server_found) << "children: " << std::string(seen.begin(), seen.end());
    EXPECT_NE(seen.find(L"Changer le serveur des réécritures ?"), std::wstring::npos);
    EXPECT_NE(seen.find(L"seront envoyés à http://localhost:11434<b>gras</b>."),
              std::wstring::npos);
    EXPECT_NE(seen.find(L"&Annuler"), std::wstring::npos);
    EXPECT_EQ(answers.given, std::vector<bool>{true});
}

// Enter on the default button, Escape, and closing the window all keep the server.
TEST(Win32OriginConfirmation, EnterEscapeAndCloseAllSayNo) {
    struct Case {
        const char* name;
        UINT message;
        WPARAM key;
    };
    for (const Case& c : {Case{"Enter", WM_KEYDOWN, VK_RETURN},
                          Case{"Escape", WM_KEYDOWN, VK_ESCAPE}, Case{"close", WM_CLOSE, 0}}) {
        SCOPED_TRACE(c.name);
        auto confirmation = make_win32_origin_confirmation();
        Answers answers;
        confirmation->confirm("https://gateway.example", answers.collect());
        std::thread user([&] {
            HWND dialog = wait_for_dialog();
            if (dialog == nullptr) return;
            if (c.message == WM_CLOSE) {
                PostMessageW(dialog, WM_CLOSE, 0, 0);
                return;
            }
            // To the control that has the keyboard focus, as a key stroke would go.
            GUITHREADINFO info{};
            info.cbSize = sizeof(info);
            GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info);
            HWND target = info.hwndFocus != nullptr ? info.hwndFocus : dialog;
            PostMessageW(target, WM_KEYDOWN, c.key, 1);
            PostMessageW(target, WM_KEYUP, c.key, (1u << 31) | (1u << 30) | 1);
        });
        pump_until([&] { return !answers.given.empty(); });
        user.join();
        EXPECT_EQ(answers.given, std::vector<bool>{false});
    }
}

TEST(Win32OriginConfirmation, ASecondQuestionWhileOneIsOpenIsRefusedAtOnce) {
    auto confirmation = make_win32_origin_confirmation();
    Answers first;
    Answers second;
    confirmation->confirm("https://one.example", first.collect());
    confirmation->confirm("https://two.example", second.collect());
    EXPECT_EQ(second.given, std::vector<bool>{false});

    std::thread user([] {
        if (HWND dialog = wait_for_dialog()) {
            if (HWND use = child_with_text(dialog, L"&Utiliser ce serveur")) {
                SendMessageW(use, BM_CLICK, 0, 0);
            }
        }
    });
    pump_until([&] { return !first.given.empty(); });
    user.join();
    EXPECT_EQ(first.given, std::vector<bool>{true});

    // Answered: the next question is asked again.
    Answers third;
    confirmation->confirm("https://three.example", third.collect());
    std::thread again([] {
        if (HWND dialog = wait_for_dialog()) PostMessageW(dialog, WM_CLOSE, 0, 0);
    });
    pump_until([&] { return !third.given.empty(); });
    again.join();
    EXPECT_EQ(third.given, std::vector<bool>{false});
}

// The object the program drops while its question is open (thread timers carry no context).
std::atomic<std::unique_ptr<OriginConfirmation>*> g_dropped{nullptr};

TEST(Win32OriginConfirmation, GoingAwayWhileAskingClosesTheDialogAndAnswersNothing) {
    auto confirmation = make_win32_origin_confirmation();
    Answers answers;
    confirmation->confirm("https://gone.example", answers.collect());
    std::atomic<HWND> shown{nullptr};
    // The program ends while the question is open: from inside the dialog's own loop.
    std::thread watcher([&] {
        shown = wait_for_dialog();
        if (shown.load() != nullptr) g_dropped = &confirmation;
    });
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) {
        if (auto* dropped = g_dropped.load()) dropped->reset();
    });
    pump_until(
        [&] { return !confirmation && FindWindowW(nullptr, L"quillet : serveur") == nullptr; });
    KillTimer(nullptr, timer);
    watcher.join();
    g_dropped = nullptr;
    ASSERT_NE(shown.load(), nullptr);
    EXPECT_EQ(confirmation, nullptr);
    EXPECT_EQ(FindWindowW(nullptr, L"quillet : serveur"), nullptr);
    EXPECT_TRUE(answers.given.empty());
}

}  // namespace
}  // namespace quillet
