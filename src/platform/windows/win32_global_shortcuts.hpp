#pragma once

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/windows/message_window.hpp"
#include "platform/windows/shortcut_key_filter.hpp"
#include "services/global_shortcuts.hpp"

namespace quillet {

// A low-level keyboard hook (WH_KEYBOARD_LL) on a thread of its own sees
// every key; a ShortcutKeyFilter per shortcut decides. The shortcut's key is
// swallowed from its press to its release (no repeat reaches the target), and
// the press and the release are posted to a message-only window of the main
// thread, where the handlers run. RegisterHotKey is not used for the shortcut
// itself: Windows reports AltGr as Ctrl+Alt, so a hot key would eat AltGr+E.
// Registration only asks it whether another program holds the combination
// (taken, then at once given back).
class Win32GlobalShortcuts final : public GlobalShortcuts {
public:
    // Main thread; the message loop of that thread delivers the events.
    static Result<std::unique_ptr<Win32GlobalShortcuts>> create();
    ~Win32GlobalShortcuts() override;

    Result<void> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override;

private:
    struct Entry {
        Shortcut shortcut;
        ShortcutHandler handler;
    };

    Win32GlobalShortcuts() = default;
    Result<void> start_hook();
    void run_hook(std::promise<Result<void>>& started);
    // The hook's thread: true when the event is swallowed.
    bool on_hook_key(const HookKey& key, DWORD time);
    void deliver(std::uint32_t id, ShortcutState state, std::chrono::steady_clock::time_point at);

    std::unique_ptr<win::MessageWindow> window_;
    std::mutex table_mutex_;  // held while a handler runs
    std::map<std::uint32_t, Entry> table_;
    std::mutex filters_mutex_;  // never held for long: the hook waits on it
    std::map<std::uint32_t, ShortcutKeyFilter> filters_;
    std::thread hook_thread_;
    DWORD hook_thread_id_ = 0;
};

// The virtual key of a shortcut's physical key: the letter's upper-case ASCII
// code, or the digit's.
UINT shortcut_virtual_key(PhysicalKey key);
// MOD_* flags of a shortcut's modifier bits, with MOD_NOREPEAT.
UINT shortcut_hotkey_modifiers(std::uint32_t modifiers);

}  // namespace quillet
