#include "platform/windows/win32_clipboard.hpp"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "capture/clock.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/win32_sleeper.hpp"
#include "win_test_support.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::run_unix;

SteadyTime in(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

// Another program's copy, made with the raw API from a thread of its own.
bool put_raw(UINT format, const void* data, std::size_t size, HWND owner = nullptr) {
    if (!OpenClipboard(owner)) return false;
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    const bool set = SetClipboardData(format, block) != nullptr;
    CloseClipboard();
    return set;
}

std::string get_raw(UINT format) {
    if (!OpenClipboard(nullptr)) return "(cannot open)";
    std::string bytes;
    if (HANDLE data = GetClipboardData(format); data != nullptr) {
        bytes.assign(static_cast<const char*>(GlobalLock(data)), GlobalSize(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return bytes;
}

std::filesystem::path test_tool() {
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    return std::filesystem::path(own).parent_path() / "quillet-test-tool.exe";
}

// Runs the test tool to its end, answering what is sent to this thread
// meanwhile (its clipboard calls may reach our window). Its exit code, -1
// when it did not end within 20 s.
int run_tool(const std::wstring& args) {
    std::wstring line = L"\"" + test_tool().wstring() + L"\" " + args;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    win::UniqueHandle process_handle(process.hProcess);
    win::UniqueHandle thread_handle(process.hThread);
    if (!win::wait_answering_sent_messages(
            in(20s), [&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; })) {
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}

std::string utf8_of_raw(const std::string& raw) {
    return win::to_utf8(std::wstring(reinterpret_cast<const wchar_t*>(raw.c_str())));
}

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = Win32Clipboard::create();
        ASSERT_TRUE(made) << made.error().message;
        clipboard = std::move(*made);
    }
    std::unique_ptr<Win32Clipboard> clipboard;
};

TEST_F(ClipboardTest, TextGoesBothWaysWithTheXSide) {
    const std::string ours = "Bonjour « l’été » — 😀";
    ASSERT_TRUE(clipboard->write_text(ours));
    EXPECT_TRUE(clipboard->holds_own_write());
    EXPECT_EQ(run_unix("xclip -o -selection clipboard"), ours);
    // The X side's read fetched the text through our window.
    EXPECT_NE(clipboard->wait_until_fetched(std::nullopt, in(2s)), PasteFetch::Pending);

    const auto before = clipboard->change_count();
    run_unix("printf '%s' 'Ça vient de X : ñ' | xclip -i -selection clipboard");
    EXPECT_NE(clipboard->wait_for_change(before, in(5s)), before);
    auto read = clipboard->read_text();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, "Ça vient de X : ñ");
    EXPECT_FALSE(clipboard->holds_own_write());
}

TEST_F(ClipboardTest, TextIsCutAtItsFirstNulAndOtherFormatsAreNoText) {
    const wchar_t with_nul[] = L"ab\0cd";
    ASSERT_TRUE(put_raw(CF_UNICODETEXT, with_nul, sizeof with_nul));
    EXPECT_EQ(clipboard->read_text().value_or("(failed)"), "ab");

    const UINT private_format = RegisterClipboardFormatW(L"x-quillet/test-bytes");
    ASSERT_TRUE(put_raw(private_format, "\x01\x02", 2));
    EXPECT_FALSE(clipboard->read_text());

    ASSERT_TRUE(clipboard->write_text(""));
    EXPECT_EQ(clipboard->read_text().value_or("(failed)"), "");
}

TEST_F(ClipboardTest, ASnapshotGivesBackEveryMemoryFormat) {
    const UINT private_format = RegisterClipboardFormatW(L"x-quillet/test-bytes");
    const std::string bytes("\x00\xff\x10 image-ish", 13);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    for (auto [format, data, size] :
         {std::tuple{private_format, static_cast<const void*>(bytes.data()), bytes.size()},
          std::tuple{static_cast<UINT>(CF_UNICODETEXT), static_cast<const void*>(L"texte"),
                     sizeof(L"texte")}}) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
        std::memcpy(GlobalLock(block), data, size);
        GlobalUnlock(block);
        SetClipboardData(format, block);
    }
    CloseClipboard();

    auto snapshot = clipboard->snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    bool has_private = false;
    for (const auto& item : snapshot->items) has_private |= item.format == "x-quillet/test-bytes";
    EXPECT_TRUE(has_private);

    ASSERT_TRUE(clipboard->write_text("__marker__"));
    ASSERT_TRUE(clipboard->restore(*snapshot));
    EXPECT_EQ(get_raw(private_format), bytes);
    EXPECT_EQ(clipboard->read_text().value_or("(failed)"), "texte");
    EXPECT_TRUE(clipboard->holds_own_write());

    ASSERT_TRUE(clipboard->restore(ClipboardSnapshot{}));
    EXPECT_EQ(CountClipboardFormats(), 0);
}

// While the capture waits for the copy, other programs reach the clipboard we
// own through our window: a clipboard monitor reads the marker (our window
// renders it: WM_RENDERFORMAT), then the copy empties it (WM_DESTROYCLIPBOARD).
// Both are sent messages that wait for our answer: a wait that slept instead
// would stall them until its deadline and miss the copy.
TEST_F(ClipboardTest, WaitingForAChangeAnswersOtherProgramsMeanwhile) {
    ASSERT_TRUE(clipboard->write_text("__QUILLET_NO_SELECTION__"));
    const auto seen = clipboard->change_count();
    std::string monitored;
    std::thread other([&monitored] {
        const std::string raw = get_raw(CF_UNICODETEXT);
        monitored = win::to_utf8(std::wstring(reinterpret_cast<const wchar_t*>(raw.c_str())));
        const wchar_t text[] = L"la sélection";
        put_raw(CF_UNICODETEXT, text, sizeof text);
    });
    const auto changed = clipboard->wait_for_change(seen, in(3s));
    EXPECT_NE(changed, seen);
    other.join();
    EXPECT_EQ(monitored, "__QUILLET_NO_SELECTION__");
    EXPECT_EQ(clipboard->read_text().value_or(""), "la sélection");
    EXPECT_FALSE(clipboard->holds_own_write());
}

// The capture's and the paste's pauses on the main thread, while we own the
// clipboard with our text offered by delayed rendering: another program that
// reads it sends our window WM_RENDERFORMAT and waits for the answer. The
// platform's sleeper answers it during the pause; a plain sleep (the second
// row) leaves that program stuck until the pause ends.
TEST_F(ClipboardTest, APauseOnTheMainThreadAnswersAnotherProgramReadingOurClipboard) {
    auto win32 = make_win32_sleeper();
    struct Case {
        const char* name;
        Sleeper& sleeper;
        bool answered;
    };
    const Case cases[] = {{"platform sleeper", *win32, true},
                          {"plain sleep", system_sleeper(), false}};
    const auto tool = test_tool();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto out = std::filesystem::path(temp) /
                     ("quillet-read-" + std::to_string(GetCurrentProcessId()) + ".txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(out);
        ASSERT_TRUE(clipboard->write_text("en pause"));
        std::wstring line =
            L"\"" + tool.wstring() + L"\" read-clipboard \"" + out.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process));
        win::UniqueHandle process_handle(process.hProcess);
        win::UniqueHandle thread_handle(process.hThread);
        auto ended = [&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; };
        auto read = [&] {
            std::ifstream file(out, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(file)), {});
        };
        // Pauses as the capture makes them, until the reader is done or 8 s.
        const auto limit = std::chrono::steady_clock::now() + 8s;
        while (!ended() && std::chrono::steady_clock::now() < limit) c.sleeper.sleep(200ms);
        const bool answered = ended() && read() == "en pause";
        // Whatever happened, let the reader finish before the next row.
        win::wait_answering_sent_messages(in(10s), ended);
        EXPECT_EQ(answered, c.answered);
        EXPECT_TRUE(ended());
    }
    std::filesystem::remove(out);
}

TEST_F(ClipboardTest, AFetchIsSeenOnlyWhenAnotherProgramTakesOurText) {
    ASSERT_TRUE(clipboard->write_text("à coller"));
    // Our own read is not the paste's fetch.
    EXPECT_EQ(clipboard->read_text().value_or(""), "à coller");
    EXPECT_EQ(clipboard->wait_until_fetched(std::nullopt, in(100ms)), PasteFetch::Pending);
    std::string fetched;
    std::thread other([&fetched] {
        const std::string raw = get_raw(CF_UNICODETEXT);
        fetched = win::to_utf8(std::wstring(reinterpret_cast<const wchar_t*>(raw.data())));
    });
    EXPECT_NE(clipboard->wait_until_fetched(std::nullopt, in(5s)), PasteFetch::Pending);
    other.join();
    EXPECT_EQ(fetched, "à coller");
}

// What we put on the clipboard (the marker, the rewrite) carries the hints
// that keep it out of clipboard history, the cloud clipboard and monitors;
// the user's own content goes back as it was, without them.
TEST_F(ClipboardTest, OurTextIsMarkedNotForHistoryTheUsersRestoredContentIsNot) {
    const UINT hints[] = {RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing"),
                          RegisterClipboardFormatW(L"CanIncludeInClipboardHistory"),
                          RegisterClipboardFormatW(L"CanUploadToCloudClipboard")};
    auto hints_offered = [&] {
        int offered = 0;
        for (const UINT hint : hints) {
            if (get_raw(hint) == std::string(4, '\0')) ++offered;
        }
        return offered;
    };
    const wchar_t users[] = L"le mot de passe de l’utilisateur";
    ASSERT_TRUE(put_raw(CF_UNICODETEXT, users, sizeof users));
    auto snapshot = clipboard->snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;

    ASSERT_TRUE(clipboard->write_text("__QUILLET_NO_SELECTION__"));
    EXPECT_EQ(hints_offered(), 3) << "marker";
    ASSERT_TRUE(clipboard->write_text("LE TEXTE RÉÉCRIT"));
    EXPECT_EQ(hints_offered(), 3) << "rewrite";
    EXPECT_EQ(clipboard->read_text().value_or(""), "LE TEXTE RÉÉCRIT");

    ASSERT_TRUE(clipboard->restore(*snapshot));
    for (const UINT hint : hints) EXPECT_FALSE(IsClipboardFormatAvailable(hint));
    EXPECT_EQ(utf8_of_raw(get_raw(CF_UNICODETEXT)), "le mot de passe de l’utilisateur");
}

// A rewrite left on the clipboard (the window had changed) is still there
// once the program has ended: its delayed text is rendered before the owner
// window goes.
TEST_F(ClipboardTest, OurTextOutlivesTheProgramThatOfferedIt) {
    const std::string left = "Texte réécrit laissé là — 😀";
    ASSERT_EQ(run_tool(L"write-clipboard \"" + win::to_wide(left) + L"\""), 0);
    EXPECT_EQ(utf8_of_raw(get_raw(CF_UNICODETEXT)), left);
    EXPECT_EQ(clipboard->read_text().value_or("(failed)"), left);
}

// An owner that renders each of its ten formats slowly: the snapshot keeps
// what it read within its one deadline and names the rest as left out,
// instead of holding the capture for every format in turn.
TEST_F(ClipboardTest, ASlowOwnerDoesNotHoldTheSnapshotPastItsDeadline) {
    constexpr std::size_t kFormats = 10;
    static constexpr auto kRenderTime = 800ms;
    std::promise<bool> offered;
    DWORD owner_thread = 0;
    std::thread owner([&] {
        owner_thread = GetCurrentThreadId();
        auto window = win::MessageWindow::create([](UINT message, WPARAM wparam, LPARAM) {
            if (message != WM_RENDERFORMAT) return std::optional<LRESULT>();
            std::this_thread::sleep_for(kRenderTime);
            HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
            std::memcpy(GlobalLock(block), "lent", 4);
            GlobalUnlock(block);
            SetClipboardData(static_cast<UINT>(wparam), block);
            return std::optional<LRESULT>(0);
        });
        bool ready = window && OpenClipboard((*window)->hwnd());
        if (ready) {
            EmptyClipboard();
            for (std::size_t i = 0; i < kFormats; ++i) {
                const std::wstring name = L"x-quillet/slow-" + std::to_wstring(i);
                SetClipboardData(RegisterClipboardFormatW(name.c_str()), nullptr);
            }
            CloseClipboard();
        }
        offered.set_value(ready);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    const bool ready = offered.get_future().get();
    const auto started = std::chrono::steady_clock::now();
    auto snapshot = clipboard->snapshot();
    const auto took = std::chrono::steady_clock::now() - started;
    PostThreadMessageW(owner_thread, WM_QUIT, 0, 0);
    owner.join();
    ASSERT_TRUE(ready);
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    // 1.5 s, and the one render under way when it passed.
    EXPECT_LT(took, 1500ms + 2 * kRenderTime);
    EXPECT_FALSE(snapshot->items.empty());
    EXPECT_FALSE(snapshot->skipped.empty());
    EXPECT_EQ(snapshot->items.size() + snapshot->skipped.size(), kFormats);
    for (const auto& item : snapshot->items) EXPECT_EQ(item.data, "lent");
}

// The paste counts as fetched only when the window pasted into (or its
// program) fetched our text: a clipboard manager's read is named by its
// window and ignored; a reader without a window cannot be told apart.
TEST_F(ClipboardTest, OnlyTheTargetsOwnFetchCountsAsThePaste) {
    win::UniqueWindow target(CreateWindowExW(0, L"STATIC", L"cible", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                             100, nullptr, nullptr, nullptr, nullptr));
    win::UniqueWindow child(CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, target.get(),
                                            nullptr, nullptr, nullptr));
    win::UniqueWindow sibling(CreateWindowExW(0, L"STATIC", L"autre", WS_OVERLAPPEDWINDOW, 0, 0,
                                              100, 100, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(target && child && sibling);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(target.get())));
    const std::optional<std::string> target_id = std::string(hex);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto out = std::filesystem::path(temp) /
                     ("quillet-fetch-" + std::to_string(GetCurrentProcessId()) + ".txt");

    struct Case {
        const char* name;
        const wchar_t* tool_args;  // another program reads; else a thread of ours
        HWND opener;               // the thread's opener
        bool target_known;
        PasteFetch expected;
    };
    const Case cases[] = {
        {"another program's window", L" --window", nullptr, true, PasteFetch::Pending},
        {"another program's window, target unknown", L" --window", nullptr, false,
         PasteFetch::Unrecognised},
        {"another program without a window", L"", nullptr, true, PasteFetch::Unrecognised},
        {"a child of the target", nullptr, child.get(), true, PasteFetch::ByTarget},
        {"another window of the target's program", nullptr, sibling.get(), true,
         PasteFetch::ByTarget},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(clipboard->write_text("à coller"));
        const auto wanted = c.target_known ? target_id : std::nullopt;
        std::string fetched;
        if (c.tool_args != nullptr) {
            std::filesystem::remove(out);
            ASSERT_EQ(run_tool(L"read-clipboard \"" + out.wstring() + L"\"" + c.tool_args), 0);
            std::ifstream file(out, std::ios::binary);
            fetched.assign(std::istreambuf_iterator<char>(file), {});
            EXPECT_EQ(clipboard->wait_until_fetched(wanted, in(300ms)), c.expected);
        } else {
            std::thread reader([&fetched, opener = c.opener] {
                if (!OpenClipboard(opener)) return;
                if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data != nullptr) {
                    fetched = win::to_utf8(static_cast<const wchar_t*>(GlobalLock(data)));
                    GlobalUnlock(data);
                }
                CloseClipboard();
            });
            EXPECT_EQ(clipboard->wait_until_fetched(wanted, in(5s)), c.expected);
            reader.join();
        }
        // Each reader did get the text: the verdict is about who, not whether.
        EXPECT_EQ(fetched, "à coller");
    }
    std::filesystem::remove(out);
}

}  // namespace
}  // namespace quillet
