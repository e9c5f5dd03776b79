#pragma once

#include <span>

#include "core/result.hpp"

namespace quillet {

// A key that the injector can press or release. The backend maps it to its
// own codes: Win32 virtual keys (Meta and Super are both VK_LWIN, a letter is
// its upper-case ASCII code, scan codes from MapVirtualKeyExW for the
// foreground thread's layout), X11 key codes of the layout in force.
struct InjectedKey {
    enum class Kind { Control, Alt, Shift, Meta, Super, Letter };
    Kind kind = Kind::Control;
    char letter = 0;  // 'a'..'z' when kind is Letter

    static constexpr InjectedKey control() { return {Kind::Control, 0}; }
    static constexpr InjectedKey alt() { return {Kind::Alt, 0}; }
    static constexpr InjectedKey shift() { return {Kind::Shift, 0}; }
    static constexpr InjectedKey meta() { return {Kind::Meta, 0}; }
    static constexpr InjectedKey super() { return {Kind::Super, 0}; }
    static constexpr InjectedKey of_letter(char c) { return {Kind::Letter, c}; }

    friend constexpr bool operator==(const InjectedKey&, const InjectedKey&) = default;
};

struct KeyEvent {
    InjectedKey key;
    bool down = false;

    friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Sends simulated key events to whatever window has the keyboard focus.
//
// Main thread only. Never activates or raises a window.
class KeyInjector {
public:
    virtual ~KeyInjector() = default;

    // Sends `events` in order as one batch (one SendInput call on Win32, one
    // flushed XTest batch on X11) with no pause between them. Fails with a
    // description when the system did not take every event (Win32: blocked by
    // UIPI) or a key has no code in the current layout.
    //
    // Releasing a modifier releases it whichever side (left, right) is down;
    // releasing a key that is not down does nothing.
    virtual Result<void> send(std::span<const KeyEvent> events) = 0;
};

}  // namespace quillet
