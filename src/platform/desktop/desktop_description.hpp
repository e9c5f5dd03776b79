#pragma once

#include <string>

namespace quillet {

enum class SessionType { X11, Wayland };

// The desktop's own version (GNOME Shell's, Plasma's); 0.0 when it does not say.
struct DesktopVersion {
    unsigned major = 0;
    unsigned minor = 0;

    bool known() const { return major > 0; }
    bool at_least(unsigned wanted_major, unsigned wanted_minor = 0) const {
        return major > wanted_major || (major == wanted_major && minor >= wanted_minor);
    }
};

// "43.9" → 43.9; "6" → 6.0; anything else → unknown.
DesktopVersion parse_desktop_version(const std::string& text);

// What a Linux session offers quillet, as probed once at start. Plain data:
// the backends are chosen from it by desktop_choice.hpp.
struct DesktopDescription {
    SessionType session = SessionType::X11;
    std::string desktop;     // $XDG_CURRENT_DESKTOP ("GNOME", "ubuntu:GNOME", "KDE", "sway")
    DesktopVersion version;  // GNOME Shell's or Plasma's

    // The Wayland compositor's globals (and whether it answered at all).
    bool compositor_answered = false;
    bool virtual_keyboard = false;  // zwp_virtual_keyboard_manager_v1
    bool wlr_data_control = false;  // zwlr_data_control_manager_v1
    bool ext_data_control = false;  // ext_data_control_manager_v1
    bool sway_ipc = false;          // sway answers on $SWAYSOCK
    bool kwin_fake_input = false;   // org_kde_kwin_fake_input v4+ (KWin shows it only to a
                                    // program its installed desktop file names)

    // The portals' interface versions; 0 when not offered.
    unsigned remote_desktop_portal = 0;  // only counted when it offers a keyboard
    unsigned clipboard_portal = 0;
    unsigned global_shortcuts_portal = 0;
    bool host_registry = false;  // org.freedesktop.host.portal.Registry

    // Services on the session bus.
    bool mutter_remote_desktop = false;     // org.gnome.Mutter.RemoteDesktop
    bool kglobalaccel = false;              // org.kde.kglobalaccel
    bool gnome_custom_keybindings = false;  // gsd's media-keys settings are installed

    bool is_gnome() const { return desktop.find("GNOME") != std::string::npos; }
    bool is_kde() const { return desktop.find("KDE") != std::string::npos; }
};

}  // namespace quillet
