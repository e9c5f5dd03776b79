#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <span>
#include <vector>

namespace quillet::x11 {

// The key code that gives `keysym` on the first level of the keyboard group
// in force, else on any group (the layout's own keys first, so Ctrl+A hits
// the key labelled A on AZERTY too). nullopt when no key gives it.
std::optional<KeyCode> keycode_for(Display* display, KeySym keysym);

// Every key code that gives one of `keysyms` on a level of any group (both
// sides of a modifier, for instance).
std::vector<KeyCode> keycodes_for(Display* display, std::span<const KeySym> keysyms);

// Whether `keycode` is down now, as the server sees it.
bool is_key_down(Display* display, KeyCode keycode);

// The modifier mask that Num Lock sets (0 when it has none).
unsigned int num_lock_mask(Display* display);

}  // namespace quillet::x11
