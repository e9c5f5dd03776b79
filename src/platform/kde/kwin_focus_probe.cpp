#include "platform/kde/kwin_focus_probe.hpp"

#include <unistd.h>

#include <fstream>

namespace quillet {

namespace {

constexpr const char* kKWin = "org.kde.KWin";
constexpr const char* kScripting = "org.kde.kwin.Scripting";
constexpr const char* kPluginName = "quillet-focus";
constexpr const char* kObjectPath = "/com/brindle/quillet/KWinFocus";
constexpr const char* kInterfaceName = "com.brindle.quillet.KWinFocus";
constexpr const char* kInterfaceXml =
    "<node><interface name='com.brindle.quillet.KWinFocus'>"
    "<method name='Activated'><arg type='s' name='window' direction='in'/></method>"
    "</interface></node>";

std::string error_text(GError* error) {
    return error != nullptr && error->message != nullptr ? error->message : "erreur D-Bus";
}

Result<portal::VariantPtr> call_kwin(GDBusConnection* connection, const std::string& path,
                                     const char* interface, const char* method,
                                     GVariant* parameters) {
    GError* raw = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, kKWin, path.c_str(), interface, method, parameters,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
    if (reply == nullptr) {
        portal::ErrorPtr error(raw);
        return fail(std::string("KWin : ") + method + " : " + error_text(error.get()));
    }
    return portal::VariantPtr(reply);
}

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    const char* window = nullptr;
    g_variant_get(parameters, "(&s)", &window);
    static_cast<KWinFocusProbe*>(data)->report(sender != nullptr ? sender : "", window);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable = {on_method, nullptr, nullptr, {}};

}  // namespace

std::string KWinFocusProbe::script_text(const std::string& service) {
    // Plasma 6 names windows what Plasma 5 called clients.
    return "(function () {\n"
           "  var report = function (window) {\n"
           "    callDBus('" +
           service + "', '" + kObjectPath + "', '" + kInterfaceName +
           "', 'Activated', window ? String(window.internalId) : '');\n"
           "  };\n"
           "  (workspace.windowActivated || workspace.clientActivated).connect(report);\n"
           "  report(workspace.activeWindow !== undefined ? workspace.activeWindow\n"
           "                                              : workspace.activeClient);\n"
           "})();\n";
}

Result<std::unique_ptr<KWinFocusProbe>> KWinFocusProbe::create(std::shared_ptr<portal::Bus> bus) {
    std::unique_ptr<KWinFocusProbe> probe(new KWinFocusProbe(std::move(bus)));
    if (auto started = probe->start(); !started) return tl::unexpected(started.error());
    return probe;
}

KWinFocusProbe::KWinFocusProbe(std::shared_ptr<portal::Bus> bus) : bus_(std::move(bus)) {}

Result<void> KWinFocusProbe::start() {
    GDBusConnection* connection = bus_->connection();
    GError* raw = nullptr;
    GVariant* owner = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", kKWin), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &raw);
    if (owner == nullptr) {
        portal::ErrorPtr error(raw);
        return fail("KWin absent du bus : " + error_text(error.get()));
    }
    const char* name = nullptr;
    g_variant_get(owner, "(&s)", &name);
    kwin_ = name;
    g_variant_unref(owner);

    // The object answers on the bus thread.
    std::string exported_error;
    bus_->run_on_bus_thread([&] {
        GError* raw_error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
        object_ = g_dbus_connection_register_object(connection, kObjectPath, node->interfaces[0],
                                                    &kVTable, this, nullptr, &raw_error);
        g_dbus_node_info_unref(node);
        if (object_ == 0) {
            portal::ErrorPtr error(raw_error);
            exported_error = error_text(error.get());
        }
    });
    if (object_ == 0) return fail("objet D-Bus du témoin de focus : " + exported_error);

    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    script_ = std::filesystem::path(runtime != nullptr && runtime[0] == '/' ? runtime : "/tmp") /
              ("quillet-kwin-focus-" + std::to_string(::getpid()) + ".js");
    {
        std::ofstream out(script_, std::ios::trunc);
        out << script_text(g_dbus_connection_get_unique_name(connection));
        if (!out) return fail("script KWin non écrit : " + script_.string());
    }
    // A script of an earlier run that ended without unloading it.
    (void)call_kwin(connection, "/Scripting", kScripting, "unloadScript",
                    g_variant_new("(s)", kPluginName));
    auto loaded = call_kwin(connection, "/Scripting", kScripting, "loadScript",
                            g_variant_new("(ss)", script_.c_str(), kPluginName));
    if (!loaded) return tl::unexpected(loaded.error());
    loaded_ = true;
    std::int32_t id = -1;
    g_variant_get(loaded->get(), "(i)", &id);
    if (id < 0) return fail("KWin n'a pas chargé le script du témoin de focus");
    // Plasma 5.27 and 6 export the script here; earlier ones at /<id>.
    auto ran = call_kwin(connection, "/Scripting/Script" + std::to_string(id),
                         "org.kde.kwin.Script", "run", nullptr);
    if (!ran) {
        ran =
            call_kwin(connection, "/" + std::to_string(id), "org.kde.kwin.Script", "run", nullptr);
    }
    if (!ran) return tl::unexpected(ran.error());
    std::unique_lock lock(mutex_);
    if (!reported_.wait_for(lock, std::chrono::seconds(2), [this] { return heard_; }))
        return fail("le script KWin du témoin de focus ne répond pas");
    return {};
}

KWinFocusProbe::~KWinFocusProbe() {
    if (loaded_) {
        (void)call_kwin(bus_->connection(), "/Scripting", kScripting, "unloadScript",
                        g_variant_new("(s)", kPluginName));
    }
    if (object_ != 0) {
        bus_->run_on_bus_thread(
            [this] { g_dbus_connection_unregister_object(bus_->connection(), object_); });
    }
    std::error_code ignored;
    if (!script_.empty()) std::filesystem::remove(script_, ignored);
}

void KWinFocusProbe::report(const std::string& sender, std::string window) {
    if (sender != kwin_) return;  // another client cannot move our idea of the focus
    std::lock_guard lock(mutex_);
    heard_ = true;
    focused_ = window.empty() ? std::nullopt : std::optional<std::string>(std::move(window));
    reported_.notify_all();
}

std::optional<std::string> KWinFocusProbe::focused_window() {
    std::lock_guard lock(mutex_);
    return focused_;
}

}  // namespace quillet
