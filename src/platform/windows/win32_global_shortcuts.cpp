#include "platform/windows/win32_global_shortcuts.hpp"

#include <string>

#include "platform/windows/wide.hpp"

namespace quillet {

namespace {

// Posted to the main thread's window: wparam the shortcut's id, lparam the
// key's tick count shifted left once, with the low bit set for a release.
constexpr UINT kShortcutMessage = WM_APP + 0x51;

// The service whose hook runs on this thread.
thread_local Win32GlobalShortcuts* hooked_service = nullptr;

std::string label_of(const Shortcut& shortcut) {
    std::string label;
    if (shortcut.modifiers & kModControl) label += "Ctrl+";
    if (shortcut.modifiers & kModAlt) label += "Alt+";
    if (shortcut.modifiers & kModShift) label += "Shift+";
    if (shortcut.modifiers & (kModSuper | kModMeta)) label += "Win+";
    label += static_cast<char>(shortcut_virtual_key(shortcut.key));
    return label;
}

// When the system saw the key: `tick` is in the tick count's milliseconds.
std::chrono::steady_clock::time_point time_of(DWORD tick) {
    const DWORD age = GetTickCount() - tick;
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
        [self](UINT message, WPARAM wparam, LPARAM lparam) -> std::optional<LRESULT> {
            if (message != kShortcutMessage) return std::nullopt;
            const auto packed = static_cast<std::uint64_t>(lparam);
            self->deliver(static_cast<std::uint32_t>(wparam),
                          (packed & 1) != 0 ? ShortcutState::Released : ShortcutState::Pressed,
                          time_of(static_cast<DWORD>(packed >> 1)));
            return 0;
        });
    if (!window) return tl::unexpected(window.error());
    service->window_ = std::move(*window);
    return service;
}

Win32GlobalShortcuts::~Win32GlobalShortcuts() {
    if (hook_thread_.joinable()) {
        PostThreadMessageW(hook_thread_id_, WM_QUIT, 0, 0);
        hook_thread_.join();
    }
}

Result<void> Win32GlobalShortcuts::start_hook() {
    if (hook_thread_.joinable()) return {};
    std::promise<Result<void>> started;
    auto result = started.get_future();
    hook_thread_ = std::thread([this, &started] { run_hook(started); });
    auto outcome = result.get();
    if (!outcome) hook_thread_.join();
    return outcome;
}

void Win32GlobalShortcuts::run_hook(std::promise<Result<void>>& started) {
    hooked_service = this;
    hook_thread_id_ = GetCurrentThreadId();
    // The thread's message queue exists before anyone posts WM_QUIT to it.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    HHOOK hook = SetWindowsHookExW(
        WH_KEYBOARD_LL,
        [](int code, WPARAM wparam, LPARAM lparam) -> LRESULT {
            if (code == HC_ACTION && hooked_service != nullptr) {
                const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
                const HookKey key{info->vkCode, info->scanCode, info->flags, info->dwExtraInfo};
                if (hooked_service->on_hook_key(key, info->time)) return 1;
            }
            return CallNextHookEx(nullptr, code, wparam, lparam);
        },
        GetModuleHandleW(nullptr), 0);
    if (hook == nullptr) {
        started.set_value(fail(win::system_error("SetWindowsHookExW")));
        return;
    }
    started.set_value({});
    // The hook is called from this loop: it only ever waits here.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    UnhookWindowsHookEx(hook);
}

bool Win32GlobalShortcuts::on_hook_key(const HookKey& key, DWORD time) {
    bool swallow = false;
    std::lock_guard lock(filters_mutex_);
    for (auto& [id, filter] : filters_) {
        const HookDecision decision = filter.on_key(key);
        swallow = swallow || decision.swallow;
        if (decision.report) {
            const bool released = *decision.report == ShortcutState::Released;
            const auto packed = (static_cast<std::uint64_t>(time) << 1) | (released ? 1u : 0u);
            PostMessageW(window_->hwnd(), kShortcutMessage, id, static_cast<LPARAM>(packed));
        }
    }
    return swallow;
}

Result<void> Win32GlobalShortcuts::register_shortcut(const Shortcut& shortcut,
                                                     ShortcutHandler handler) {
    const std::uint32_t id = shortcut_id(shortcut);
    // Another program that holds the combination would act on it too: ask
    // the system, then give it back at once (holding it would eat AltGr+E).
    const auto probe_id = static_cast<int>(id);
    if (!RegisterHotKey(window_->hwnd(), probe_id, shortcut_hotkey_modifiers(shortcut.modifiers),
                        shortcut_virtual_key(shortcut.key))) {
        const DWORD error = GetLastError();
        if (error == ERROR_HOTKEY_ALREADY_REGISTERED) {
            return fail("the shortcut " + label_of(shortcut) + " is already registered");
        }
        return fail(win::system_error("RegisterHotKey " + label_of(shortcut), error));
    }
    UnregisterHotKey(window_->hwnd(), probe_id);
    if (auto started = start_hook(); !started) return started;
    {
        std::lock_guard lock(table_mutex_);
        table_[id] = Entry{shortcut, std::move(handler)};
    }
    std::lock_guard lock(filters_mutex_);
    filters_.insert_or_assign(
        id, ShortcutKeyFilter(static_cast<DWORD>(shortcut_virtual_key(shortcut.key)),
                              shortcut.modifiers));
    return {};
}

void Win32GlobalShortcuts::deliver(std::uint32_t id, ShortcutState state,
                                   std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(table_mutex_);
    const auto it = table_.find(id);
    if (it == table_.end()) return;
    it->second.handler(it->second.shortcut, ShortcutEvent{id, state, at});
}

}  // namespace quillet
