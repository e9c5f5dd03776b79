#include "launcher/session_calls.hpp"

#include <gio/gio.h>

#include <memory>

namespace quillet {

namespace {

constexpr int kTriggerTimeoutMs = 5000;
constexpr int kPresentTimeoutMs = 3000;

struct BusDeleter {
    void operator()(GDBusConnection* bus) const { g_object_unref(bus); }
};
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using BusPtr = std::unique_ptr<GDBusConnection, BusDeleter>;
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

Result<BusPtr> session_bus() {
    GError* raw_error = nullptr;
    BusPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    if (!bus) {
        ErrorPtr error(raw_error);
        return fail(std::string("bus de session indisponible : ") + error->message);
    }
    return bus;
}

// org.gtk.Actions.Activate(action, [parameter], {}) on the owner of `identifier`.
Result<void> activate_action(const std::string& identifier, const char* action, GVariant* parameter,
                             int timeout_ms) {
    auto bus = session_bus();
    if (!bus) {
        if (parameter != nullptr) g_variant_unref(g_variant_ref_sink(parameter));
        return tl::unexpected(bus.error());
    }
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    if (parameter != nullptr) g_variant_builder_add(&parameters, "v", parameter);
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus->get(), identifier.c_str(), session_object_path(identifier).c_str(), "org.gtk.Actions",
        "Activate", g_variant_new("(sava{sv})", action, &parameters, &platform_data), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &raw_error);
    if (reply == nullptr) {
        ErrorPtr error(raw_error);
        if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
            return fail("quillet n'est pas lancé dans cette session");
        }
        return fail(std::string("quillet ne répond pas : ") + error->message);
    }
    g_variant_unref(reply);
    return {};
}

}  // namespace

std::string session_object_path(const std::string& identifier) {
    std::string path = "/" + identifier;
    for (char& c : path) {
        if (c == '.')
            c = '/';
        else if (c == '-')
            c = '_';
    }
    return path;
}

Result<void> send_session_trigger(const std::string& identifier) {
    return activate_action(identifier, "trigger", nullptr, kTriggerTimeoutMs);
}

bool ask_session_owner_to_present(const std::string& identifier,
                                  const std::function<std::string()>& token_for_this_start) {
    auto bus = session_bus();
    if (!bus) return false;
    GVariant* owned = g_dbus_connection_call_sync(
        bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, kPresentTimeoutMs, nullptr, nullptr);
    if (owned == nullptr) return false;
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    if (!has_owner) return false;
    const std::string token = token_for_this_start();
    return activate_action(identifier, "present", g_variant_new_string(token.c_str()),
                           kPresentTimeoutMs)
        .has_value();
}

}  // namespace quillet
