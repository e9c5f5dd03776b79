#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/clipboard.hpp"
#include "platform/windows/message_window.hpp"

namespace quillet {

// The Win32 clipboard. A message-only window of the main thread owns what we
// write; write_text offers CF_UNICODETEXT by delayed rendering, so that the
// paste's fetch (WM_RENDERFORMAT) is seen, with the formats that keep it out
// of clipboard history, the cloud clipboard and monitors (a restored snapshot
// goes back as it was, without them). AddClipboardFormatListener wakes
// wait_for_change; GetClipboardSequenceNumber counts the changes. Opening
// retries 6 times, 5 ms apart, when another program holds the clipboard. A
// snapshot stops reading after 1.5 s in all. The text still offered when the
// object goes is rendered first, so it stays on the clipboard. Every wait
// answers the messages sent to the waiting thread.
class Win32Clipboard final : public Clipboard {
public:
    // Main thread: the owner window lives there.
    static Result<std::unique_ptr<Win32Clipboard>> create();
    ~Win32Clipboard() override;

    Result<std::string> read_text() override;
    Result<void> write_text(std::string_view text) override;
    Result<ClipboardSnapshot> snapshot() override;
    Result<void> restore(const ClipboardSnapshot& snapshot) override;
    std::uint64_t change_count() override;
    std::uint64_t wait_for_change(std::uint64_t seen, SteadyTime deadline) override;
    bool holds_own_write() override;
    PasteFetch wait_until_fetched(const std::optional<std::string>& target,
                                  SteadyTime deadline) override;

    HWND owner_window() const { return window_->hwnd(); }

private:
    class Session;

    Win32Clipboard() = default;
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam);
    std::unique_lock<std::mutex> lock();
    Result<void> open();
    void render_text();
    void render_all();
    // Who fetched our text: the clipboard's opener during WM_RENDERFORMAT.
    void note_fetch(HWND opener);
    void forget_fetches();
    PasteFetch fetch_by(HWND target);
    // The text we offer and nobody has replaced, when we hold the clipboard.
    std::optional<std::string> offered_text();

    std::unique_ptr<win::MessageWindow> window_;
    DWORD main_thread_ = 0;
    std::mutex mutex_;  // our own use of the system clipboard

    std::mutex text_mutex_;  // the text offered by delayed rendering
    std::wstring offered_;
    bool offering_ = false;

    // A fetch of our text by another program: its opener's top-level window
    // and process, none when it opened the clipboard without a window.
    struct Fetcher {
        HWND top_level = nullptr;
        DWORD process = 0;
    };
    std::mutex fetch_mutex_;
    std::vector<Fetcher> fetchers_;  // since the last write

    std::atomic<bool> own_{false};  // what we wrote is on the clipboard
    std::atomic<bool> reading_self_{false};
};

// A clipboard format's name in snapshots: "CF_UNICODETEXT" and the like for
// the standard formats, the registered name otherwise ("#<id>" unnamed), and
// back.
std::string clipboard_format_name(UINT format);
UINT clipboard_format_id(const std::string& name);

}  // namespace quillet
