#pragma once

#include <string>

#include "core/result.hpp"

namespace quillet::gnome {

// The custom keybinding of GNOME's settings daemon (media-keys) that runs
// `quillet --trigger` on Ctrl+Alt+E: GNOME before 48 has no shortcut portal,
// and this is what its keyboard settings write. Written and removed only on
// the user's click; the settings daemon picks the change up at once.
inline constexpr const char* kGnomeKeybindingPath =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/quillet/";
inline constexpr const char* kGnomeKeybindingAccelerator = "<Control><Alt>e";

// Whether quillet's keybinding is in the user's list.
bool gnome_keybinding_present();

// Adds (or rewrites) quillet's keybinding, running `command`. Fails when the
// settings schema is missing, or another custom keybinding already takes
// Ctrl+Alt+E (naming it).
Result<void> write_gnome_keybinding(const std::string& command);

// Takes quillet's keybinding out of the list and resets its keys.
Result<void> remove_gnome_keybinding();

// The command line for the keybinding: the executable, quoted for the shell
// parsing the daemon does, then --trigger.
std::string gnome_trigger_command(const std::string& executable);

}  // namespace quillet::gnome
