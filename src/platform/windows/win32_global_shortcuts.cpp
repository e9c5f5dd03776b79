#include "platform/windows/win32_global_shortcuts.hpp"

#include <string>

#include "platform/windows/wide.hpp"

namespace quillet {

namespace {

constexpr std::chrono::milliseconds kReleasePoll{50};

std::string label_of(const Shortcut& shortcut) {
    std::string label;
    if (shortcut.modifiers & kModControl) label += "Ctrl+";
    if (shortcut.modifiers & kModAlt) label += "Alt+";
    if (shortcut.modifiers & kModShift) label += "Shift+";
    if (shortcut.modifiers & (kModSuper | kModMeta)) label += "Win+";
    label += static_cast<char>(shortcut_virtual_key(shortcut.key));
    return label;
}

// When the system queued the message: GetMessageTime is in the tick count's
// milliseconds.
std::chrono::steady_clock::time_point message_time() {
    const auto age = static_cast<DWORD>(GetTickCount() - static_cast<DWORD>(GetMessageTime()));
    const auto now = std::chrono::steady_clock::now();
    return age < 60'000 ? now - std::chrono::milliseconds(age) : now;
}

}  // namespace

UINT shortcut_virtual_key(PhysicalKey key) {
    if (const char letter = key_letter(key); letter != 0) {
        return static_cast<UINT>(letter - 'a' + 'A');
    }
    return static_cast<UINT>('0' + (static_cast<int>(key) - static_cast<int>(PhysicalKey::Digit0)));
}

UINT shortcut_hotkey_modifiers(std::uint32_t modifiers) {
    UINT flags = MOD_NOREPEAT;
    if (modifiers & kModAlt) flags |= MOD_ALT;
    if (modifiers & kModControl) flags |= MOD_CONTROL;
    if (modifiers & kModShift) flags |= MOD_SHIFT;
    if (modifiers & (kModSuper | kModMeta)) flags |= MOD_WIN;
    return flags;
}

Result<std::unique_ptr<Win32GlobalShortcuts>> Win32GlobalShortcuts::create() {
    std::unique_ptr<Win32GlobalShortcuts> service(new Win32GlobalShortcuts());
    auto* self = service.get();
    auto window = win::MessageWindow::create(
        [self](UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
            if (message != WM_HOTKEY) return std::nullopt;
            self->on_hotkey(static_cast<std::uint32_t>(wparam), message_time());
            return 0;
        });
    if (!window) return tl::unexpected(window.error());
    service->window_ = std::move(*window);
    return service;
}

Win32GlobalShortcuts::~Win32GlobalShortcuts() {
    stopping_ = true;
    {
        std::lock_guard lock(table_mutex_);
        for (const auto& [id, entry] : table_) {
            UnregisterHotKey(window_->hwnd(), static_cast<int>(id));
        }
    }
    std::lock_guard lock(watchers_mutex_);
    for (auto& watcher : watchers_) watcher.join();
}

Result<void> Win32GlobalShortcuts::register_shortcut(const Shortcut& shortcut,
                                                     ShortcutHandler handler) {
    const std::uint32_t id = shortcut_id(shortcut);
    std::lock_guard lock(table_mutex_);
    if (!table_.contains(id) && !RegisterHotKey(window_->hwnd(), static_cast<int>(id),
                                                shortcut_hotkey_modifiers(shortcut.modifiers),
                                                shortcut_virtual_key(shortcut.key))) {
        const DWORD error = GetLastError();
        if (error == ERROR_HOTKEY_ALREADY_REGISTERED) {
            return fail("the shortcut " + label_of(shortcut) + " is already registered");
        }
        return fail(win::system_error("RegisterHotKey " + label_of(shortcut), error));
    }
    table_[id] = Entry{shortcut, std::move(handler)};
    return {};
}

void Win32GlobalShortcuts::deliver(std::uint32_t id, ShortcutState state,
                                   std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(table_mutex_);
    const auto it = table_.find(id);
    if (it == table_.end()) return;
    it->second.handler(it->second.shortcut, ShortcutEvent{id, state, at});
}

void Win32GlobalShortcuts::on_hotkey(std::uint32_t id, std::chrono::steady_clock::time_point at) {
    UINT vk = 0;
    {
        std::lock_guard lock(table_mutex_);
        const auto it = table_.find(id);
        if (it == table_.end()) return;
        vk = shortcut_virtual_key(it->second.shortcut.key);
    }
    {
        std::lock_guard lock(watchers_mutex_);
        if (!stopping_) watchers_.emplace_back([this, id, vk] { watch_release(id, vk); });
    }
    deliver(id, ShortcutState::Pressed, at);
}

void Win32GlobalShortcuts::watch_release(std::uint32_t id, UINT vk) {
    while (!stopping_ && (GetAsyncKeyState(static_cast<int>(vk)) & 0x8000) != 0) {
        std::this_thread::sleep_for(kReleasePoll);
    }
    if (!stopping_) deliver(id, ShortcutState::Released, std::chrono::steady_clock::now());
}

}  // namespace quillet
