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

// The yes button answers only once the first moment has passed.
bool wait_until_answerable(HWND dialog) {
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        HWND use = child_with_text(dialog, L"Utiliser ce serveur");
        if (use != nullptr && IsWindowEnabled(use)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A key stroke as the keyboard would deliver it: to the control that has the focus.
void post_key(HWND dialog, WPARAM key, wchar_t typed = 0) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info);
    HWND target = info.hwndFocus != nullptr ? info.hwndFocus : dialog;
    PostMessageW(target, WM_KEYDOWN, key, 1);
    if (typed != 0) PostMessageW(target, WM_CHAR, typed, 1);
    PostMessageW(target, WM_KEYUP, key, (1u << 31) | (1u << 30) | 1);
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
        HWND use = child_with_text(dialog, L"Utiliser ce serveur");
        use_server_found = use != nullptr;
        if (use != nullptr && wait_until_answerable(dialog)) SendMessageW(use, BM_CLICK, 0, 0);
    });
    pump_until([&] { return !answers.given.empty(); });
    user.join();

    ASSERT_TRUE(use_server_found) << "children: " << std::string(seen.begin(), seen.end());
    EXPECT_NE(seen.find(L"Changer le serveur des réécritures ?"), std::wstring::npos);
    EXPECT_NE(seen.find(L"seront envoyés à http://localhost:11434<b>gras</b>."),
              std::wstring::npos);
    EXPECT_NE(seen.find(L"&Annuler"), std::wstring::npos);
    // No access key on the yes button.
    EXPECT_EQ(seen.find(L"&Utiliser"), std::wstring::npos);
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
            if (dialog == nullptr || !wait_until_answerable(dialog)) return;
            if (c.message == WM_CLOSE) {
                PostMessageW(dialog, WM_CLOSE, 0, 0);
                return;
            }
            post_key(dialog, c.key);
        });
        pump_until([&] { return !answers.given.empty(); });
        user.join();
        EXPECT_EQ(answers.given, std::vector<bool>{false});
    }
}

// A page may open the question while the user is typing: what is typed or
// clicked in the first moment is ignored, and the letter u never says yes.
TEST(Win32OriginConfirmation, OnlyADeliberateClickSaysYes) {
    auto confirmation = make_win32_origin_confirmation();
    Answers answers;
    confirmation->confirm("https://typing.example", answers.collect());
    bool open_after_early_input = false;
    bool became_answerable = false;
    bool open_after_u = false;
    std::thread user([&] {
        HWND dialog = wait_for_dialog();
        if (dialog == nullptr) return;
        post_key(dialog, 'U', L'u');
        post_key(dialog, VK_RETURN);
        if (HWND use = child_with_text(dialog, L"Utiliser ce serveur")) {
            PostMessageW(use, BM_CLICK, 0, 0);
        }
        std::this_thread::sleep_for(300ms);
        open_after_early_input = IsWindow(dialog) && IsWindowVisible(dialog);
        became_answerable = wait_until_answerable(dialog);
        post_key(dialog, 'U', L'u');
        std::this_thread::sleep_for(300ms);
        open_after_u = IsWindow(dialog) && IsWindowVisible(dialog);
        if (HWND use = child_with_text(dialog, L"Utiliser ce serveur")) {
            SendMessageW(use, BM_CLICK, 0, 0);
        }
    });
    pump_until([&] { return !answers.given.empty(); });
    user.join();
    EXPECT_TRUE(open_after_early_input);
    EXPECT_TRUE(became_answerable);
    EXPECT_TRUE(open_after_u);
    EXPECT_EQ(answers.given, std::vector<bool>{true});
}

TEST(Win32OriginConfirmation, ASecondQuestionWhileOneIsOpenIsRefusedAtOnce) {
    auto confirmation = make_win32_origin_confirmation();
    Answers first;
    Answers second;
    confirmation->confirm("https://one.example", first.collect());
    confirmation->confirm("https://two.example", second.collect());
    EXPECT_EQ(second.given, std::vector<bool>{false});

    std::thread user([] {
        if (HWND dialog = wait_for_dialog(); dialog != nullptr && wait_until_answerable(dialog)) {
            SendMessageW(child_with_text(dialog, L"Utiliser ce serveur"), BM_CLICK, 0, 0);
        }
    });
    pump_until([&] { return !first.given.empty(); });
    user.join();
    EXPECT_EQ(first.given, std::vector<bool>{true});

    // Answered: the next question is asked again.
    Answers third;
    confirmation->confirm("https://three.example", third.collect());
    std::thread again([] {
        if (HWND dialog = wait_for_dialog(); dialog != nullptr && wait_until_answerable(dialog)) {
            PostMessageW(dialog, WM_CLOSE, 0, 0);
        }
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
