#pragma once

#include <string>

namespace quillet {

// What a Wayland compositor offers quillet: its globals and sway's IPC. The
// X11 backends reach only X11 windows here (Xwayland), so none of them is
// used.
struct WaylandSession {
    bool virtual_keyboard = false;  // zwp_virtual_keyboard_manager_v1
    bool wlr_data_control = false;  // zwlr_data_control_manager_v1
    bool ext_data_control = false;  // ext_data_control_manager_v1
    bool kwin_fake_input = false;   // org_kde_kwin_fake_input with keyboard keys (v4+)
    std::string sway_socket;        // $SWAYSOCK, when sway answers on it
    bool connected = false;         // the compositor answered at all
};

// Whether the session is Wayland: WAYLAND_DISPLAY is set (XDG_SESSION_TYPE is
// only a hint).
bool is_wayland_session();

// Connects once and lists what is offered. Never fails: a compositor that
// cannot be reached offers nothing.
WaylandSession probe_wayland_session();

}  // namespace quillet
