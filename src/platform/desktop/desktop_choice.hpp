#pragma once

#include <string>

#include "app/desktop_capabilities.hpp"
#include "platform/desktop/desktop_description.hpp"

namespace quillet {

// One backend per facility, picked from the desktop's description. The Linux
// platform makes the backend each value names; a value whose backend is not
// built in this copy is made as an unavailable one that says so.
enum class ShortcutRoute {
    XGrabKey,
    SwayBinding,            // a bindsym added over sway's IPC
    GlobalShortcutsPortal,  // GNOME 48+, KDE 6.1+, Hyprland
    KGlobalAccel,           // KDE, every Plasma
    GnomeCustomKeybinding,  // GNOME 42–47: a custom keybinding running `quillet --trigger`
    UserBound,              // the user binds `quillet --trigger` in the desktop
};

enum class KeysRoute {
    XTest,
    VirtualKeyboard,        // zwp_virtual_keyboard_v1
    KWinFakeInput,          // org_kde_kwin_fake_input, granted by quillet's desktop file
    RemoteDesktopPortal,    // one session per run, remembered where the portal can
    MutterRemoteDesktop,    // GNOME 42–44: mutter's own D-Bus, a session per capture
    RemoteDesktopNotAsked,  // the portal exists, but no clipboard would go with it
    Missing,
};

enum class ClipboardRoute {
    X11Selection,
    ExtDataControl,
    WlrDataControl,
    ClipboardPortal,      // inside the RemoteDesktop portal's session
    MutterRemoteDesktop,  // inside the same mutter session as the keys
    Missing,
};

enum class FocusRoute {
    X11ActiveWindow,
    SwayTree,
    KWin,    // KWin's scripting or D-Bus
    Untold,  // the desktop does not tell: a paste goes wherever the focus is
};

struct DesktopChoice {
    ShortcutRoute shortcut = ShortcutRoute::UserBound;
    KeysRoute keys = KeysRoute::Missing;
    ClipboardRoute clipboard = ClipboardRoute::Missing;
    FocusRoute focus = FocusRoute::Untold;
};

ShortcutRoute choose_shortcut(const DesktopDescription& desktop);
ClipboardRoute choose_clipboard(const DesktopDescription& desktop);
KeysRoute choose_keys(const DesktopDescription& desktop);
FocusRoute choose_focus(const DesktopDescription& desktop);
DesktopChoice choose_backends(const DesktopDescription& desktop);

// The settings' diagnostics for a choice, before any backend is made (a
// backend that then fails replaces its line with its error).
DesktopCapabilities describe_choice(const DesktopDescription& desktop, const DesktopChoice& choice);

// The one line written on stderr at start: "quillet : session Wayland (GNOME
// 43) ; raccourci : … ; frappes : … ; presse-papiers : … ; focus : …".
std::string startup_line(const DesktopDescription& desktop, const DesktopChoice& choice);

// Why a facility is missing, and what the user can do (French, as every host
// error).
std::string missing_keys_message(const DesktopDescription& desktop);
std::string missing_clipboard_message(const DesktopDescription& desktop);
std::string missing_focus_message(const DesktopDescription& desktop);

}  // namespace quillet
