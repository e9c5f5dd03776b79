#include "platform/linux/linux_platform.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "app/shell.hpp"
#include "capture/clipboard.hpp"
#include "capture/focus.hpp"
#include "capture/key_injector.hpp"
#include "launcher/session_calls.hpp"
#include "platform/linux/curl_http_client.hpp"
#include "platform/linux/gtk_origin_confirmation.hpp"
#include "platform/linux/gtk_save_dialog.hpp"
#include "platform/linux/linux_process_control.hpp"
#include "platform/linux/linux_updater.hpp"
#include "platform/linux/posix_file_system.hpp"
#include "platform/linux/secret_credentials.hpp"
#include "platform/linux/session_instance.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_focus_probe.hpp"
#include "platform/linux/x11_global_shortcuts.hpp"
#include "platform/linux/x11_key_injector.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "platform/linux/xdg_opener.hpp"
#include "platform/portal/portal_bus.hpp"
#include "platform/portal/portal_clipboard.hpp"
#include "platform/portal/portal_key_injector.hpp"
#include "platform/portal/portal_shortcuts.hpp"
#include "platform/portal/remote_desktop_session.hpp"
#include "platform/wayland/data_control_clipboard.hpp"
#include "platform/wayland/sway_focus_probe.hpp"
#include "platform/wayland/sway_shortcuts.hpp"
#include "platform/wayland/unavailable_services.hpp"
#include "platform/wayland/user_bound_shortcuts.hpp"
#include "platform/wayland/virtual_keyboard_injector.hpp"
#include "platform/wayland/wayland_session.hpp"
#include "services/autostart.hpp"
#include "services/credentials.hpp"
#include "services/global_shortcuts.hpp"
#include "services/http_client.hpp"
#include "services/kv_store.hpp"
#include "services/opener.hpp"
#include "services/origin_confirmation.hpp"
#include "services/process_control.hpp"
#include "services/save_dialog.hpp"
#include "services/text_files.hpp"
#include "services/updater.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace quillet {

struct LinuxPlatform::Session {
    bool wayland = false;
    WaylandSession offered;
    DesktopCapabilities found;  // filled in as each backend is made
    // Portals, asked only for what the compositor's protocols do not give.
    std::shared_ptr<portal::Bus> bus;
    std::shared_ptr<portal::RemoteDesktopSession> remote;
    bool portal_keys = false;
    bool portal_clipboard = false;
    bool portal_shortcuts = false;
};

namespace {

bool is_gnome(const std::string& desktop) { return desktop.find("GNOME") != std::string::npos; }

// Looks up the portals for the facilities the compositor does not offer, and
// asks for the RemoteDesktop session once, now, when one is needed.
void probe_portals(LinuxPlatform::Session& s, const AppConfig* config) {
    WaylandSession& offered = s.offered;
    const bool need_keys = !offered.virtual_keyboard;
    const bool need_clipboard = !offered.wlr_data_control && !offered.ext_data_control;
    const bool need_shortcut = offered.sway_socket.empty();
    if (!need_keys && !need_clipboard && !need_shortcut) return;
    auto bus = portal::Bus::connect();
    if (!bus) return;
    s.bus = *bus;
    offered.remote_desktop_portal = s.bus->version(portal::kRemoteDesktop);
    if (offered.remote_desktop_portal > 0) {
        auto types = s.bus->property(portal::kRemoteDesktop, "AvailableDeviceTypes");
        if (types && g_variant_is_of_type(types.get(), G_VARIANT_TYPE_UINT32) &&
            (g_variant_get_uint32(types.get()) & 1u) == 0) {
            offered.remote_desktop_portal = 0;  // no keyboard offered
        }
    }
    offered.clipboard_portal = s.bus->version(portal::kClipboard);
    offered.global_shortcuts_portal = s.bus->version("org.freedesktop.portal.GlobalShortcuts");
    s.portal_clipboard =
        need_clipboard && offered.remote_desktop_portal > 0 && offered.clipboard_portal > 0;
    // A capture needs the clipboard too: without it, the remote-control
    // dialog would be asked at every start for nothing.
    s.portal_keys =
        need_keys && offered.remote_desktop_portal > 0 && (!need_clipboard || s.portal_clipboard);
    s.portal_shortcuts = need_shortcut && offered.global_shortcuts_portal > 0;
    if (s.portal_keys || s.portal_clipboard) {
        portal::RemoteDesktopOptions options;
        options.clipboard = s.portal_clipboard;
        if (config != nullptr) options.token_file = config->data_dir / "remote-desktop-token";
        s.remote = portal::RemoteDesktopSession::start(s.bus, std::move(options));
    }
}

}  // namespace

LinuxPlatform::LinuxPlatform() = default;
LinuxPlatform::~LinuxPlatform() = default;

LinuxPlatform::Session& LinuxPlatform::session(const AppConfig* config) {
    if (session_) return *session_;
    session_ = std::make_unique<Session>();
    DesktopCapabilities& found = session_->found;
    if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP")) found.desktop = desktop;
    if (auto executable = launcher_executable()) {
        const bool spaced = executable->find(' ') != std::string::npos;
        found.trigger_command = (spaced ? "\"" + *executable + "\"" : *executable) + " --trigger";
    }
    if (!is_wayland_session()) {
        found.session = "x11";
        std::cerr << "quillet : session X11 ; raccourci : XGrabKey ; frappes : XTest ; "
                     "presse-papiers : CLIPBOARD"
                  << std::endl;
        return *session_;
    }
    session_->wayland = true;
    found.session = "wayland";
    session_->offered = probe_wayland_session();
    probe_portals(*session_, config);
    const WaylandSession& s = session_->offered;
    const Session& p = *session_;
    std::cerr << "quillet : session Wayland"
              << (s.desktop.empty() ? std::string() : " (" + s.desktop + ")") << " ; raccourci : "
              << (!s.sway_socket.empty() ? "liaison sway"
                  : p.portal_shortcuts   ? "portail GlobalShortcuts"
                                         : "à lier dans le bureau à « quillet --trigger »")
              << " ; frappes : "
              << (s.virtual_keyboard            ? "clavier virtuel"
                  : p.portal_keys               ? "portail RemoteDesktop"
                  : s.remote_desktop_portal > 0 ? "portail RemoteDesktop non demandé"
                                                : "absentes")
              << " ; presse-papiers : "
              << (s.ext_data_control   ? "ext-data-control"
                  : s.wlr_data_control ? "data-control"
                  : p.portal_clipboard ? "portail Clipboard"
                                       : "absent")
              << std::endl;
    return *session_;
}

Result<std::unique_ptr<SessionInstance>> LinuxPlatform::claim_instance(const AppConfig& config) {
    return claim_session_instance(config.identifier);
}

Result<void> LinuxPlatform::send_trigger(const AppConfig& config) {
    return send_session_trigger(config.identifier);
}

DesktopCapabilities LinuxPlatform::desktop_capabilities() { return session().found; }

Result<std::unique_ptr<Opener>> LinuxPlatform::make_opener(const AppConfig&) {
    return make_xdg_opener();
}

Result<std::unique_ptr<HttpClient>> LinuxPlatform::make_http(const AppConfig& config) {
    CurlHttpOptions options{config.openai_origin.serialize(),
                            HttpLimits{},
                            config.product_name + "/" + config.version,
                            {},
                            {}};
    // The scope follows the API server the user confirmed.
    if (auto endpoint = config.endpoint) {
        options.live_origin = [endpoint] { return endpoint->active().serialize(); };
    }
    return make_curl_http_client(std::move(options));
}

Result<std::unique_ptr<SaveDialog>> LinuxPlatform::make_dialog(const AppConfig&) {
    return make_gtk_save_dialog();
}

Result<std::unique_ptr<TextFileWriter>> LinuxPlatform::make_files(const AppConfig&) {
    return std::make_unique<TextFileWriter>(std::make_shared<PosixFileSystem>());
}

// Services whose Linux factory has not landed yet answer a null service.
Result<std::unique_ptr<Clipboard>> LinuxPlatform::make_clipboard(const AppConfig& config) {
    if (Session& s = session(&config); s.wayland) {
        auto& facility = s.found.clipboard;
        if (s.portal_clipboard) {
            facility = {true, "portail Clipboard (session RemoteDesktop)"};
            return std::make_unique<PortalClipboard>(s.remote);
        }
        if (!s.offered.wlr_data_control && !s.offered.ext_data_control) {
            facility = {false, missing_clipboard_message(s.offered)};
            return std::make_unique<UnavailableClipboard>(facility.mechanism);
        }
        const bool ext = s.offered.ext_data_control;
        auto clipboard =
            DataControlClipboard::create(ext ? DataControlProtocol::Ext : DataControlProtocol::Wlr);
        if (!clipboard) {
            facility = {false, clipboard.error().message};
            return std::make_unique<UnavailableClipboard>(facility.mechanism);
        }
        facility = {true, ext ? "data-control (ext)" : "data-control (wlr)"};
        return std::unique_ptr<Clipboard>(std::move(*clipboard));
    }
    session().found.clipboard = {true, "CLIPBOARD (X11)"};
    auto clipboard = X11Clipboard::create();
    if (!clipboard) return tl::unexpected(clipboard.error());
    return std::unique_ptr<Clipboard>(std::move(*clipboard));
}

Result<std::unique_ptr<KeyValueStores>> LinuxPlatform::make_stores(const AppConfig& config) {
    return std::make_unique<KeyValueStores>(std::make_shared<PosixFileSystem>(), config.data_dir);
}

Result<std::unique_ptr<ProcessControl>> LinuxPlatform::make_process(const AppConfig&) {
    auto executable = current_executable();
    if (!executable) return tl::unexpected(executable.error());
    return make_linux_process_control(std::move(*executable));
}

Result<std::unique_ptr<Autostart>> LinuxPlatform::make_autostart(const AppConfig& config) {
    auto executable = launcher_executable();
    if (!executable) return tl::unexpected(executable.error());
    return make_xdg_autostart(std::make_shared<PosixFileSystem>(), xdg_autostart_dir(),
                              config.product_name, std::move(*executable));
}

Result<std::unique_ptr<Credentials>> LinuxPlatform::make_credentials(const AppConfig& config) {
    return make_secret_credentials(config.identifier, config.openai_origin.serialize(), true);
}

std::unique_ptr<Credentials> LinuxPlatform::make_endpoint_credentials(const AppConfig& config,
                                                                      const Origin& origin) {
    return make_secret_credentials(config.identifier, origin.serialize(), false);
}

Result<std::unique_ptr<KeyValueStores>> LinuxPlatform::make_host_stores(const AppConfig& config) {
    // A sub-folder: the page's store names are plain file names of data_dir.
    return std::make_unique<KeyValueStores>(std::make_shared<PosixFileSystem>(),
                                            config.data_dir / "host");
}

Result<std::unique_ptr<OriginConfirmation>> LinuxPlatform::make_origin_confirmation(
    const AppConfig&) {
    return make_gtk_origin_confirmation();
}

Result<std::unique_ptr<KeyInjector>> LinuxPlatform::make_injector(const AppConfig& config) {
    if (Session& s = session(&config); s.wayland) {
        auto& facility = s.found.keys;
        if (!s.offered.virtual_keyboard && s.portal_keys) {
            facility = {true, "portail RemoteDesktop (autorisation demandée au lancement)"};
            return std::make_unique<PortalKeyInjector>(s.remote);
        }
        if (!s.offered.virtual_keyboard && s.offered.remote_desktop_portal > 0) {
            facility = {false,
                        "portail RemoteDesktop non demandé : sans presse-papiers, quillet ne "
                        "pourrait rien capturer"};
            return std::make_unique<UnavailableKeyInjector>(facility.mechanism);
        }
        if (!s.offered.virtual_keyboard) {
            facility = {false, missing_keys_message(s.offered)};
            return std::make_unique<UnavailableKeyInjector>(facility.mechanism);
        }
        auto injector = VirtualKeyboardInjector::create();
        if (!injector) {
            facility = {false, injector.error().message};
            return std::make_unique<UnavailableKeyInjector>(facility.mechanism);
        }
        facility = {true, "clavier virtuel Wayland"};
        return std::unique_ptr<KeyInjector>(std::move(*injector));
    }
    session().found.keys = {true, "XTest"};
    auto injector = X11KeyInjector::create();
    if (!injector) return tl::unexpected(injector.error());
    return std::unique_ptr<KeyInjector>(std::move(*injector));
}

Result<std::unique_ptr<FocusProbe>> LinuxPlatform::make_focus_probe(const AppConfig& config) {
    if (Session& s = session(&config); s.wayland) {
        // Without the compositor's word, a paste goes wherever the focus is.
        if (s.offered.sway_socket.empty()) return std::unique_ptr<FocusProbe>();
        return std::make_unique<SwayFocusProbe>(s.offered.sway_socket);
    }
    auto probe = X11FocusProbe::create();
    if (!probe) return tl::unexpected(probe.error());
    return std::unique_ptr<FocusProbe>(std::move(*probe));
}

Result<std::unique_ptr<GlobalShortcuts>> LinuxPlatform::make_shortcuts(Shell& shell) {
    if (Session& s = session(); s.wayland) {
        if (s.offered.sway_socket.empty() && s.portal_shortcuts) {
            s.found.shortcut = {true, "portail GlobalShortcuts"};
            return std::make_unique<PortalShortcuts>(s.bus, shell, is_gnome(s.offered.desktop));
        }
        if (s.offered.sway_socket.empty()) {
            s.found.shortcut = {false, "aucun raccourci global offert : à lier dans le bureau"};
            return std::make_unique<UserBoundShortcuts>();
        }
        auto executable = launcher_executable();
        if (!executable) return tl::unexpected(executable.error());
        s.found.shortcut = {true, "liaison sway"};
        return std::make_unique<SwayShortcuts>(s.offered.sway_socket, std::move(*executable));
    }
    session().found.shortcut = {true, "XGrabKey"};
    auto shortcuts = X11GlobalShortcuts::create(shell);
    if (!shortcuts) return tl::unexpected(shortcuts.error());
    return std::unique_ptr<GlobalShortcuts>(std::move(*shortcuts));
}
Result<std::unique_ptr<Updater>> LinuxPlatform::make_updater(const AppConfig& config,
                                                             Shell& shell) {
    return make_linux_updater(config, shell);
}

namespace {

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

// XDG: a relative value is invalid and must be ignored.
std::filesystem::path xdg_dir(const char* variable, const std::filesystem::path& fallback) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
        return value;
    return fallback;
}

}  // namespace

Result<UserFolders> LinuxPlatform::user_folders() {
    const auto home = home_dir();
    UserFolders folders{xdg_dir("XDG_DATA_HOME", home.empty() ? home : home / ".local" / "share"),
                        xdg_dir("XDG_CACHE_HOME", home.empty() ? home : home / ".cache")};
    if (folders.data_home.empty() || folders.cache_home.empty()) {
        return fail("no home folder for the user's data");
    }
    return folders;
}

Result<std::unique_ptr<Shell>> LinuxPlatform::make_shell(const AppConfig& config,
                                                         const Router& router,
                                                         const BridgeKey& key) {
    return gtk::make_gtk_shell(config, router, key);
}

}  // namespace quillet
