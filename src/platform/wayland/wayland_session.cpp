#include "platform/wayland/wayland_session.hpp"

#include <cstdlib>

#include "platform/wayland/sway_ipc.hpp"
#include "platform/wayland/wayland_connection.hpp"

namespace quillet {

bool is_wayland_session() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display != nullptr && display[0] != '\0';
}

WaylandSession probe_wayland_session() {
    WaylandSession session;
    if (auto connection = wl::Connection::open()) {
        session.connected = true;
        session.virtual_keyboard = connection->find("zwp_virtual_keyboard_manager_v1").has_value();
        session.wlr_data_control = connection->find("zwlr_data_control_manager_v1").has_value();
        const auto fake_input = connection->find("org_kde_kwin_fake_input");
        session.kwin_fake_input = fake_input && fake_input->version >= 4;
        session.ext_data_control = connection->find("ext_data_control_manager_v1").has_value();
    }
    if (const auto socket = sway::socket_path(); !socket.empty()) {
        if (auto version = sway::call(socket, sway::Message::GetVersion, "");
            version && version->is_object()) {
            session.sway_socket = socket;
        }
    }
    return session;
}

}  // namespace quillet
