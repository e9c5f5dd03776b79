#pragma once

#include <optional>
#include <string>

namespace quillet {

// Why the focused window should get no simulated keys.
enum class KeyBarrier {
    None,
    // Runs with more rights than we do: the system drops our keys (Win32: a
    // higher integrity level).
    Elevated,
    // A console or terminal: Ctrl+C with nothing selected stops its command.
    Console,
};

// Which window has the keyboard focus, so that a paste goes only to the
// window its text was copied from, and whether that window has handled the
// keys sent to it.
//
// Main thread.
class FocusProbe {
public:
    virtual ~FocusProbe() = default;

    // An identity of the top-level window that has the keyboard focus now
    // (X11: the top-level window holding the input focus; Win32:
    // GetForegroundWindow; sway: the focused container). Two calls give equal
    // values exactly when the same window had the focus. Nothing when it
    // cannot be told (no focus, or no way to ask on this desktop).
    virtual std::optional<std::string> focused_window() = 0;

    // Asks the focused window to answer once it has handled the input sent
    // before this call (X11: _NET_WM_PING). False when it cannot be asked.
    virtual bool ping() = 0;

    // Whether the last ping is still unanswered (false when none was sent).
    virtual bool ping_pending() = 0;

    // Whether the focused window should get no simulated keys.
    virtual KeyBarrier key_barrier() { return KeyBarrier::None; }
};

}  // namespace quillet
