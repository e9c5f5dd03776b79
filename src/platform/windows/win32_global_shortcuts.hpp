#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/windows/message_window.hpp"
#include "services/global_shortcuts.hpp"

namespace quillet {

// RegisterHotKey with MOD_NOREPEAT on a message-only window of the main
// thread: WM_HOTKEY gives the pressed event there; a watcher thread per press
// asks GetAsyncKeyState every 50 ms and gives the released event once the key
// is up. Hot keys are released when the service goes.
class Win32GlobalShortcuts final : public GlobalShortcuts {
public:
    // Main thread; the message loop of that thread delivers the presses.
    static Result<std::unique_ptr<Win32GlobalShortcuts>> create();
    ~Win32GlobalShortcuts() override;

    Result<void> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override;

private:
    struct Entry {
        Shortcut shortcut;
        ShortcutHandler handler;
    };

    Win32GlobalShortcuts() = default;
    void on_hotkey(std::uint32_t id, std::chrono::steady_clock::time_point at);
    void watch_release(std::uint32_t id, UINT vk);
    void deliver(std::uint32_t id, ShortcutState state, std::chrono::steady_clock::time_point at);

    std::unique_ptr<win::MessageWindow> window_;
    std::mutex table_mutex_;  // held while a handler runs
    std::map<std::uint32_t, Entry> table_;
    std::mutex watchers_mutex_;
    std::vector<std::thread> watchers_;
    std::atomic<bool> stopping_{false};
};

// The virtual key of a shortcut's physical key: the letter's upper-case ASCII
// code, or the digit's.
UINT shortcut_virtual_key(PhysicalKey key);
// MOD_* flags of a shortcut's modifier bits, with MOD_NOREPEAT.
UINT shortcut_hotkey_modifiers(std::uint32_t modifiers);

}  // namespace quillet
