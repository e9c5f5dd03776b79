#pragma once

#include <memory>
#include <string>

#include "platform/desktop/desktop_description.hpp"

namespace quillet {

namespace portal {
class Bus;
}

// The description of this session, and what its backends need of the probe:
// sway's socket and the session-bus connection the portal clients share.
struct DesktopProbe {
    DesktopDescription description;
    std::string sway_socket;
    std::shared_ptr<portal::Bus> bus;  // null on X11 or without a session bus
};

// Looks at the session once: $WAYLAND_DISPLAY and $XDG_CURRENT_DESKTOP, the
// compositor's globals, the portals' interfaces and versions, the desktop's
// version and the services on the session bus. Never fails: what does not
// answer is not offered. Where the portal has a host registry, `app_id` (the
// desktop file's name) is registered there first.
DesktopProbe probe_desktop(const std::string& app_id);

}  // namespace quillet
