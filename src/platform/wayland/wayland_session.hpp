#pragma once

#include <string>

namespace quillet {

// What a Wayland session offers quillet, looked up facility by facility at
// start: the compositor's globals and sway's IPC. The X11 backends reach only
// X11 windows here (Xwayland), so none of them is used.
struct WaylandSession {
    bool virtual_keyboard = false;  // zwp_virtual_keyboard_manager_v1
    bool wlr_data_control = false;  // zwlr_data_control_manager_v1
    bool ext_data_control = false;  // ext_data_control_manager_v1
    std::string sway_socket;        // $SWAYSOCK, when sway answers on it
    std::string desktop;            // $XDG_CURRENT_DESKTOP
    bool connected = false;         // the compositor answered at all
    // The portals' interface versions (0: not offered), filled in by the
    // platform when it looks them up.
    unsigned remote_desktop_portal = 0;  // with a keyboard
    unsigned clipboard_portal = 0;
    unsigned global_shortcuts_portal = 0;
};

// Whether the session is Wayland: WAYLAND_DISPLAY is set (XDG_SESSION_TYPE is
// only a hint).
bool is_wayland_session();

// Connects once and lists what is offered. Never fails: a compositor that
// cannot be reached offers nothing.
WaylandSession probe_wayland_session();

// The messages given when a facility is missing: they name what is missing
// and what the user can do. French, as every host error.
std::string missing_keys_message(const WaylandSession& session);
std::string missing_clipboard_message(const WaylandSession& session);

}  // namespace quillet
