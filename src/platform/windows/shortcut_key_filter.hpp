#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "services/global_shortcuts.hpp"

namespace quillet {

// One event as a low-level keyboard hook sees it (KBDLLHOOKSTRUCT's fields).
struct HookKey {
    DWORD vk = 0;
    DWORD scan = 0;
    DWORD flags = 0;  // LLKHF_*
    ULONG_PTR extra = 0;
};

// What the hook does with one event: swallow it or let it through, and the
// shortcut's press or release to report.
struct HookDecision {
    bool swallow = false;
    std::optional<ShortcutState> report;

    friend bool operator==(const HookDecision&, const HookDecision&) = default;
};

// The scan code Windows gives the left Ctrl it makes up for AltGr.
inline constexpr DWORD kAltGrFakeControlScan = 0x21D;

// Decides, from the keyboard's events alone, when one shortcut (a letter or
// digit and exact modifiers) is pressed and released. The modifiers are
// counted from the events, by hand:
// - AltGr (right Alt arriving with a made-up left Ctrl) is neither Ctrl nor
//   Alt, so AltGr+letter keeps typing its character;
// - our own injected events (extra information 100) change nothing, so the
//   Ctrl and Alt the user still holds after a capture's releases still count.
// The press of the shortcut's key is swallowed, and so are its repeats and
// its release: during a capture nothing of it reaches the target.
class ShortcutKeyFilter {
public:
    ShortcutKeyFilter(DWORD trigger_vk, std::uint32_t modifiers)
        : trigger_vk_(trigger_vk), modifiers_(modifiers) {}

    HookDecision on_key(const HookKey& key);

private:
    std::uint32_t held_modifiers() const;

    DWORD trigger_vk_;
    std::uint32_t modifiers_;
    bool left_control_ = false;
    bool right_control_ = false;
    bool fake_control_ = false;
    bool left_alt_ = false;
    bool right_alt_ = false;
    bool left_shift_ = false;
    bool right_shift_ = false;
    bool left_win_ = false;
    bool right_win_ = false;
    bool triggered_ = false;  // the key is down since it triggered
};

}  // namespace quillet
