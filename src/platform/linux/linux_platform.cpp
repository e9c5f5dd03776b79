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
};

LinuxPlatform::LinuxPlatform() = default;
LinuxPlatform::~LinuxPlatform() = default;

LinuxPlatform::Session& LinuxPlatform::session() {
    if (session_) return *session_;
    session_ = std::make_unique<Session>();
    DesktopCapabilities& found = session_->found;
    if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP")) found.desktop = desktop;
    if (auto executable = current_executable()) {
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
    const WaylandSession& s = session_->offered;
    std::cerr << "quillet : session Wayland"
              << (s.desktop.empty() ? std::string() : " (" + s.desktop + ")") << " ; raccourci : "
              << (s.sway_socket.empty() ? "à lier dans le bureau à « quillet --trigger »"
                                        : "liaison sway")
              << " ; frappes : " << (s.virtual_keyboard ? "clavier virtuel" : "absentes")
              << " ; presse-papiers : " << (s.wlr_data_control ? "data-control" : "absent")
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
Result<std::unique_ptr<Clipboard>> LinuxPlatform::make_clipboard(const AppConfig&) {
    if (Session& s = session(); s.wayland) {
        auto& facility = s.found.clipboard;
        if (!s.offered.wlr_data_control) {
            facility = {false, missing_clipboard_message(s.offered)};
            return std::make_unique<UnavailableClipboard>(facility.mechanism);
        }
        auto clipboard = DataControlClipboard::create();
        if (!clipboard) {
            facility = {false, clipboard.error().message};
            return std::make_unique<UnavailableClipboard>(facility.mechanism);
        }
        facility = {true, "data-control (wlr)"};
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
    auto executable = current_executable();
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

Result<std::unique_ptr<KeyInjector>> LinuxPlatform::make_injector(const AppConfig&) {
    if (Session& s = session(); s.wayland) {
        auto& facility = s.found.keys;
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

Result<std::unique_ptr<FocusProbe>> LinuxPlatform::make_focus_probe(const AppConfig&) {
    if (Session& s = session(); s.wayland) {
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
        if (s.offered.sway_socket.empty()) {
            s.found.shortcut = {false, "aucun raccourci global offert : à lier dans le bureau"};
            return std::make_unique<UserBoundShortcuts>();
        }
        auto executable = current_executable();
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
