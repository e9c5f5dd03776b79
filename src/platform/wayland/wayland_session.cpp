#include "platform/wayland/wayland_session.hpp"

#include <cstdlib>

#include "platform/wayland/sway_ipc.hpp"
#include "platform/wayland/wayland_connection.hpp"

namespace quillet {

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

bool is_wayland_session() { return !env("WAYLAND_DISPLAY").empty(); }

WaylandSession probe_wayland_session() {
    WaylandSession session;
    session.desktop = env("XDG_CURRENT_DESKTOP");
    if (auto connection = wl::Connection::open()) {
        session.connected = true;
        session.virtual_keyboard = connection->find("zwp_virtual_keyboard_manager_v1").has_value();
        session.wlr_data_control = connection->find("zwlr_data_control_manager_v1").has_value();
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

std::string missing_keys_message(const WaylandSession& session) {
    std::string message =
        "ce bureau Wayland n'offre ni clavier virtuel (zwp_virtual_keyboard_manager_v1) ni "
        "portail RemoteDesktop avec clavier";
    if (!session.connected) message = "le compositeur Wayland ne répond pas";
    return message + " : quillet ne peut pas envoyer Ctrl+C ni Ctrl+V";
}

std::string missing_clipboard_message(const WaylandSession& session) {
    if (!session.connected) return "le compositeur Wayland ne répond pas";
    std::string message =
        "ce bureau Wayland n'offre pas l'accès au presse-papiers en arrière-plan (ni "
        "data-control, ni portail Clipboard";
    if (session.remote_desktop_portal > 0 && session.clipboard_portal == 0) {
        message += " : le portail de ce système est trop ancien";
    }
    return message + ")";
}

}  // namespace quillet
