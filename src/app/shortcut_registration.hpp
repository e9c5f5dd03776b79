#pragma once

#include <chrono>

#include "core/result.hpp"
#include "services/global_shortcuts.hpp"

namespace quillet {

struct App;

// Ctrl+Alt+E ("KeyE"), no Shift, no Super.
inline constexpr Shortcut kRewriteShortcut{kModControl | kModAlt, PhysicalKey::KeyE};

// Registers Ctrl+Alt+E with the shortcut service: a press runs the capture
// (which emits its event to the page); a release does nothing. Fails when the
// shortcut cannot be taken. Main thread, once, from setup_host.
Result<void> register_rewrite_shortcut(App& app);

// What a press of Ctrl+Alt+E does, seen by the desktop at `at`: the capture,
// unless the press came before the end of the last paste. Also the answer to
// `quillet --trigger`. Main thread.
void press_rewrite_shortcut(App& app, std::chrono::steady_clock::time_point at);

}  // namespace quillet
