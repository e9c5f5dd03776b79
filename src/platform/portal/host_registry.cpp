#include "platform/portal/host_registry.hpp"

#include <cstring>

namespace quillet::portal {

bool has_host_registry(Bus& bus) {
    auto reply = bus.call("org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                          std::chrono::seconds(2));
    if (!reply || !g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(s)"))) return false;
    const char* xml = nullptr;
    g_variant_get(reply->get(), "(&s)", &xml);
    const std::string quoted = std::string("\"") + kHostRegistry + "\"";
    return xml != nullptr && std::strstr(xml, quoted.c_str()) != nullptr;
}

Result<void> register_host_app(Bus& bus, const std::string& app_id) {
    auto registered =
        bus.call(kHostRegistry, "Register",
                 g_variant_new("(s@a{sv})", app_id.c_str(),
                               g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                 std::chrono::seconds(5));
    if (!registered) {
        return fail("le portail n'a pas enregistré quillet (" + registered.error().message + ")");
    }
    return {};
}

}  // namespace quillet::portal
