#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "core/result.hpp"

namespace quillet {

// Modifier bits of a shortcut identifier.
enum ShortcutModifier : std::uint32_t {
    kModAlt = 0x1,
    kModControl = 0x8,
    kModMeta = 0x40,
    kModShift = 0x200,
    kModSuper = 0x2000,
};

// Physical keys, numbered as in the W3C UI Events key-code list (Backquote 0,
// Digit0 5, KeyA 19, ...). Only the keys a shortcut may use are listed.
enum class PhysicalKey : std::uint16_t {
    Digit0 = 5,
    Digit1,
    Digit2,
    Digit3,
    Digit4,
    Digit5,
    Digit6,
    Digit7,
    Digit8,
    Digit9,
    KeyA = 19,
    KeyB,
    KeyC,
    KeyD,
    KeyE,
    KeyF,
    KeyG,
    KeyH,
    KeyI,
    KeyJ,
    KeyK,
    KeyL,
    KeyM,
    KeyN,
    KeyO,
    KeyP,
    KeyQ,
    KeyR,
    KeyS,
    KeyT,
    KeyU,
    KeyV,
    KeyW,
    KeyX,
    KeyY,
    KeyZ,
};

struct Shortcut {
    std::uint32_t modifiers = 0;  // ShortcutModifier bits
    PhysicalKey key = PhysicalKey::KeyA;
};

// The shortcut's identifier: modifier bits in the upper 16 bits, the key's
// index in the lower 16 (Ctrl+Alt+E is 0x90017). Win32 uses it as the hot-key id.
constexpr std::uint32_t shortcut_id(const Shortcut& shortcut) {
    return (shortcut.modifiers << 16) | static_cast<std::uint32_t>(shortcut.key);
}

// The letter a key code stands for ('a'..'z'), or 0 for a digit.
constexpr char key_letter(PhysicalKey key) {
    const auto index = static_cast<std::uint16_t>(key);
    const auto first = static_cast<std::uint16_t>(PhysicalKey::KeyA);
    return index >= first ? static_cast<char>('a' + (index - first)) : 0;
}

enum class ShortcutState { Pressed, Released };

struct ShortcutEvent {
    std::uint32_t id = 0;
    ShortcutState state = ShortcutState::Pressed;
    // When the backend saw the key, before the event waited in the main loop.
    std::chrono::steady_clock::time_point at{};
};

using ShortcutHandler = std::function<void(const Shortcut&, const ShortcutEvent&)>;

// System-wide keyboard shortcuts (X11: XGrabKey on the root window; Win32: a
// low-level keyboard hook that leaves AltGr alone).
//
// A pressed event is delivered once per press, on the main thread (holding
// the keys gives no repeats); it waits in the main loop's queue while the main
// thread is busy, so handlers never overlap. The released event comes from
// the backend's own thread (Win32: the main thread too, after the press).
// Handlers are called with the service's table lock held, so a release waits
// for a running press handler.
class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;

    // Takes the shortcut system-wide for the life of the service, replacing
    // any earlier handler under the same identifier. Fails with a message
    // naming the shortcut when another program (or another copy of this one)
    // holds it. Main thread.
    virtual Result<void> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) = 0;
};

}  // namespace quillet
