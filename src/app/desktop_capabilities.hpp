#pragma once

#include <string>

#include "core/json.hpp"

namespace quillet {

// One thing quillet needs from the desktop, as this session offers it.
struct DesktopFacility {
    bool available = false;
    // How quillet does it here ("XGrabKey", "liaison sway", "clavier
    // virtuel"...), or what is missing.
    std::string mechanism;
};

// What the desktop of this session lets quillet do, for the settings view's
// diagnostics: the shortcut, the key strokes, the clipboard, and whether it
// can tell which window has the focus.
struct DesktopCapabilities {
    std::string session;  // "x11", "wayland", or empty when not known
    std::string desktop;  // $XDG_CURRENT_DESKTOP, e.g. "sway", "GNOME", "KDE"
    DesktopFacility shortcut;
    DesktopFacility keys;
    DesktopFacility clipboard;
    DesktopFacility focus;
    // GNOME without a shortcut portal: quillet can write a custom keybinding
    // running the trigger command, on the user's click; whether it is there.
    bool gnome_keybinding_offered = false;
    bool gnome_keybinding_set = false;
    // The command a desktop's own keyboard settings can bind.
    std::string trigger_command;
};

// {session, desktop, shortcut: {available, mechanism}, keys, clipboard, focus,
//  gnomeKeybinding: {offered, set}, triggerCommand}
Json capabilities_json(const DesktopCapabilities& capabilities);

}  // namespace quillet
