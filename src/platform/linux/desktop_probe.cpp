#include "platform/linux/desktop_probe.hpp"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/portal/host_registry.hpp"
#include "platform/portal/portal_bus.hpp"
#include "platform/portal/remote_desktop_session.hpp"
#include "platform/wayland/wayland_session.hpp"

namespace quillet {

namespace {

using portal::VariantPtr;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

VariantPtr call(GDBusConnection* connection, const char* name, const char* path,
                const char* interface, const char* method, GVariant* parameters,
                const char* reply_type) {
    return VariantPtr(g_dbus_connection_call_sync(connection, name, path, interface, method,
                                                  parameters, G_VARIANT_TYPE(reply_type),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
}

// Whether a name has an owner, or the bus can start it on demand.
bool service_present(GDBusConnection* connection, const char* name) {
    auto owned = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name), "(b)");
    gboolean has_owner = FALSE;
    if (owned) g_variant_get(owned.get(), "(b)", &has_owner);
    if (has_owner) return true;
    auto names = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus", "ListActivatableNames", nullptr, "(as)");
    if (!names) return false;
    GVariantIter* iter = nullptr;
    g_variant_get(names.get(), "(as)", &iter);
    const char* each = nullptr;
    bool found = false;
    while (!found && g_variant_iter_next(iter, "&s", &each)) found = std::strcmp(each, name) == 0;
    g_variant_iter_free(iter);
    return found;
}

DesktopVersion gnome_shell_version(GDBusConnection* connection) {
    auto reply =
        call(connection, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
             "Get", g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), "(v)");
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    VariantPtr owned(value);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return {};
    return parse_desktop_version(g_variant_get_string(value, nullptr));
}

bool media_keys_schema_installed() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(
        source, "org.gnome.settings-daemon.plugins.media-keys", TRUE);
    if (schema == nullptr) return false;
    g_settings_schema_unref(schema);
    return true;
}

void probe_portals(DesktopDescription& d, portal::Bus& bus, const std::string& app_id) {
    // Registering comes before any other portal call of the connection.
    d.host_registry = portal::has_host_registry(bus);
    if (d.host_registry && !app_id.empty()) {
        auto registered = portal::register_host_app(bus, app_id);
        if (!registered) std::cerr << "quillet : " << registered.error().message << std::endl;
    }
    d.remote_desktop_portal = bus.version(portal::kRemoteDesktop);
    if (d.remote_desktop_portal > 0) {
        auto types = bus.property(portal::kRemoteDesktop, "AvailableDeviceTypes");
        if (types && g_variant_is_of_type(types.get(), G_VARIANT_TYPE_UINT32) &&
            (g_variant_get_uint32(types.get()) & 1u) == 0) {
            d.remote_desktop_portal = 0;  // no keyboard offered
        }
    }
    d.clipboard_portal = bus.version(portal::kClipboard);
    d.global_shortcuts_portal = bus.version("org.freedesktop.portal.GlobalShortcuts");
}

}  // namespace

DesktopProbe probe_desktop(const std::string& app_id) {
    DesktopProbe probe;
    DesktopDescription& d = probe.description;
    d.desktop = env("XDG_CURRENT_DESKTOP");
    if (!is_wayland_session()) return probe;
    d.session = SessionType::Wayland;
    const WaylandSession offered = probe_wayland_session();
    d.compositor_answered = offered.connected;
    d.virtual_keyboard = offered.virtual_keyboard;
    d.wlr_data_control = offered.wlr_data_control;
    d.kwin_fake_input = offered.kwin_fake_input;
    d.ext_data_control = offered.ext_data_control;
    d.sway_ipc = !offered.sway_socket.empty();
    probe.sway_socket = offered.sway_socket;
    if (d.is_kde()) d.version = parse_desktop_version(env("KDE_SESSION_VERSION"));
    // A wlroots compositor with the three facilities needs nothing more.
    if (d.virtual_keyboard && (d.wlr_data_control || d.ext_data_control) && d.sway_ipc)
        return probe;
    auto bus = portal::Bus::connect();
    if (!bus) return probe;
    probe.bus = *bus;
    probe_portals(d, *probe.bus, app_id);
    GDBusConnection* connection = probe.bus->connection();
    d.mutter_remote_desktop = service_present(connection, "org.gnome.Mutter.RemoteDesktop");
    d.kglobalaccel = service_present(connection, "org.kde.kglobalaccel");
    if (d.is_gnome()) {
        d.version = gnome_shell_version(connection);
        d.gnome_custom_keybindings = media_keys_schema_installed();
    }
    return probe;
}

}  // namespace quillet
