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
#include "platform/desktop/desktop_choice.hpp"
#include "platform/gnome/gnome_custom_keybinding.hpp"
#include "platform/gnome/mutter_clipboard.hpp"
#include "platform/gnome/mutter_key_injector.hpp"
#include "launcher/session_calls.hpp"
#include "platform/linux/curl_http_client.hpp"
#include "platform/linux/desktop_probe.hpp"
#include "platform/linux/gtk_origin_confirmation.hpp"
#include "platform/linux/gtk_save_dialog.hpp"
#include "platform/linux/kde_backends.hpp"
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
#include "platform/wayland/fake_input_injector.hpp"
#include "platform/wayland/sway_focus_probe.hpp"
#include "platform/wayland/sway_shortcuts.hpp"
#include "platform/wayland/unavailable_services.hpp"
#include "platform/wayland/user_bound_shortcuts.hpp"
#include "platform/wayland/virtual_keyboard_injector.hpp"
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
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace quillet {

namespace {

// Mutter merges the keys still held into ours, and a GNOME custom keybinding
// runs its command 33–176 ms after the press, with no word of the release:
// keys sent this long after a trigger find the user's hands off the keyboard.
constexpr std::chrono::milliseconds kGnomeReleaseWait{350};

// Stamps each `quillet --trigger` as it reaches the running copy, for the
// key strokes that must wait for the user's keys to be up.
class TriggerStampingInstance final : public SessionInstance {
public:
    TriggerStampingInstance(std::unique_ptr<SessionInstance> inner, gnome::TriggerStamp stamp)
        : inner_(std::move(inner)), stamp_(std::move(stamp)) {}
    void set_handler(InstanceHandler handler) override {
        if (!handler) return inner_->set_handler({});
        inner_->set_handler([handler = std::move(handler), stamp = stamp_](InstanceRequest r) {
            if (r == InstanceRequest::Trigger) {
                stamp->store(std::chrono::steady_clock::now().time_since_epoch().count());
            }
            handler(r);
        });
    }

private:
    std::unique_ptr<SessionInstance> inner_;
    gnome::TriggerStamp stamp_;
};

}  // namespace

struct LinuxPlatform::CredentialCalls {
    gtk::GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
};

struct LinuxPlatform::Session {
    DesktopProbe probe;
    DesktopChoice choice;
    DesktopCapabilities found;  // from the choice; a backend that fails replaces its line
    std::shared_ptr<portal::RemoteDesktopSession> remote;  // the RemoteDesktop portal's
    std::shared_ptr<gnome::MutterRemoteDesktop> mutter;    // opened per capture

    std::shared_ptr<gnome::MutterRemoteDesktop> mutter_session_shared() {
        if (!mutter) {
            mutter = std::make_shared<gnome::MutterRemoteDesktop>(
                probe.bus, gnome::MutterRemoteDesktop::Options{});
        }
        return mutter;
    }
};

LinuxPlatform::LinuxPlatform() : credential_calls_(std::make_unique<CredentialCalls>()) {}
LinuxPlatform::~LinuxPlatform() = default;

LinuxPlatform::Session& LinuxPlatform::session(const AppConfig* config) {
    if (session_) return *session_;
    session_ = std::make_unique<Session>();
    Session& s = *session_;
    s.probe = probe_desktop(config != nullptr ? config->identifier : std::string());
    s.choice = choose_backends(s.probe.description);
    s.found = describe_choice(s.probe.description, s.choice);
    if (auto executable = launcher_executable()) {
        const bool spaced = executable->find(' ') != std::string::npos;
        s.found.trigger_command = (spaced ? "\"" + *executable + "\"" : *executable) + " --trigger";
    }
    // The portal's session is asked once, now, when a facility goes through it.
    if (s.probe.bus && (s.choice.keys == KeysRoute::RemoteDesktopPortal ||
                        s.choice.clipboard == ClipboardRoute::ClipboardPortal)) {
        portal::RemoteDesktopOptions options;
        options.clipboard = s.choice.clipboard == ClipboardRoute::ClipboardPortal;
        if (config != nullptr) options.token_file = config->data_dir / "remote-desktop-token";
        s.remote = portal::RemoteDesktopSession::start(s.probe.bus, std::move(options));
    }
    std::cerr << startup_line(s.probe.description, s.choice) << std::endl;
    return s;
}

Result<std::unique_ptr<SessionInstance>> LinuxPlatform::claim_instance(const AppConfig& config) {
    auto instance = claim_session_instance(config.identifier);
    if (!instance || !*instance) return instance;
    return std::unique_ptr<SessionInstance>(
        std::make_unique<TriggerStampingInstance>(std::move(*instance), last_trigger_));
}

Result<void> LinuxPlatform::send_trigger(const AppConfig& config) {
    return send_session_trigger(config.identifier);
}

DesktopCapabilities LinuxPlatform::desktop_capabilities() {
    Session& s = session();
    if (s.choice.shortcut == ShortcutRoute::GnomeCustomKeybinding) {
        // The user may add or remove it at any time, here or in GNOME's settings.
        s.found.gnome_keybinding_set = gnome::gnome_keybinding_present();
        s.found.shortcut =
            s.found.gnome_keybinding_set
                ? DesktopFacility{true,
                                  "raccourci personnalisé de GNOME : Ctrl+Alt+E lance « quillet "
                                  "--trigger »"}
                : describe_choice(s.probe.description, s.choice).shortcut;
    }
    return s.found;
}

Result<void> LinuxPlatform::set_desktop_keybinding(bool present) {
    if (session().choice.shortcut != ShortcutRoute::GnomeCustomKeybinding) {
        return Platform::set_desktop_keybinding(present);
    }
    if (!present) return gnome::remove_gnome_keybinding();
    auto executable = launcher_executable();
    if (!executable) return tl::unexpected(executable.error());
    return gnome::write_gnome_keybinding(gnome::gnome_trigger_command(*executable));
}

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

Result<std::unique_ptr<Clipboard>> LinuxPlatform::make_clipboard(const AppConfig& config) {
    Session& s = session(&config);
    auto& facility = s.found.clipboard;
    auto unavailable = [&facility](std::string why) -> Result<std::unique_ptr<Clipboard>> {
        facility = {false, std::move(why)};
        return std::make_unique<UnavailableClipboard>(facility.mechanism);
    };
    switch (s.choice.clipboard) {
        case ClipboardRoute::X11Selection: {
            auto clipboard = X11Clipboard::create();
            if (!clipboard) return tl::unexpected(clipboard.error());
            return std::unique_ptr<Clipboard>(std::move(*clipboard));
        }
        case ClipboardRoute::ExtDataControl:
        case ClipboardRoute::WlrDataControl: {
            auto clipboard = DataControlClipboard::create(
                s.choice.clipboard == ClipboardRoute::ExtDataControl ? DataControlProtocol::Ext
                                                                     : DataControlProtocol::Wlr);
            if (!clipboard) return unavailable(clipboard.error().message);
            return std::unique_ptr<Clipboard>(std::move(*clipboard));
        }
        case ClipboardRoute::ClipboardPortal:
            return std::make_unique<PortalClipboard>(s.remote);
        case ClipboardRoute::MutterRemoteDesktop:
            return std::make_unique<gnome::MutterClipboard>(s.mutter_session_shared());
        case ClipboardRoute::Missing:
            return std::make_unique<UnavailableClipboard>(facility.mechanism);
    }
    return unavailable("presse-papiers : choix inconnu");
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
    return make_secret_credentials(config.identifier, config.openai_origin.serialize(), true,
                                   credential_calls_->cancellable.get());
}

void LinuxPlatform::cancel_credential_calls() {
    g_cancellable_cancel(credential_calls_->cancellable.get());
}

std::unique_ptr<Credentials> LinuxPlatform::make_endpoint_credentials(const AppConfig& config,
                                                                      const Origin& origin) {
    return make_secret_credentials(config.identifier, origin.serialize(), false,
                                   credential_calls_->cancellable.get());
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
    Session& s = session(&config);
    auto& facility = s.found.keys;
    auto unavailable = [&facility](std::string why) -> Result<std::unique_ptr<KeyInjector>> {
        facility = {false, std::move(why)};
        return std::make_unique<UnavailableKeyInjector>(facility.mechanism);
    };
    switch (s.choice.keys) {
        case KeysRoute::XTest: {
            auto injector = X11KeyInjector::create();
            if (!injector) return tl::unexpected(injector.error());
            return std::unique_ptr<KeyInjector>(std::move(*injector));
        }
        case KeysRoute::VirtualKeyboard: {
            auto injector = VirtualKeyboardInjector::create();
            if (!injector) return unavailable(injector.error().message);
            return std::unique_ptr<KeyInjector>(std::move(*injector));
        }
        case KeysRoute::KWinFakeInput: {
            auto injector = FakeInputInjector::create();
            if (!injector) return unavailable(injector.error().message);
            return std::unique_ptr<KeyInjector>(std::move(*injector));
        }
        case KeysRoute::RemoteDesktopPortal:
            return std::make_unique<PortalKeyInjector>(s.remote);
        case KeysRoute::MutterRemoteDesktop:
            return std::make_unique<gnome::MutterKeyInjector>(s.mutter_session_shared(),
                                                              last_trigger_, kGnomeReleaseWait);
        case KeysRoute::RemoteDesktopNotAsked:
        case KeysRoute::Missing:
            return std::make_unique<UnavailableKeyInjector>(facility.mechanism);
    }
    return unavailable("frappes : choix inconnu");
}

Result<std::unique_ptr<FocusProbe>> LinuxPlatform::make_focus_probe(const AppConfig& config) {
    Session& s = session(&config);
    switch (s.choice.focus) {
        case FocusRoute::X11ActiveWindow: {
            auto probe = X11FocusProbe::create();
            if (!probe) return tl::unexpected(probe.error());
            return std::unique_ptr<FocusProbe>(std::move(*probe));
        }
        case FocusRoute::SwayTree:
            return std::make_unique<SwayFocusProbe>(s.probe.sway_socket);
        case FocusRoute::KWin: {
            auto probe = make_kwin_focus_probe(s.probe.bus);
            if (probe) return probe;
            s.found.focus = {false, probe.error().message};
            return std::unique_ptr<FocusProbe>();
        }
        case FocusRoute::Untold:
            break;
    }
    // Without the compositor's word, a paste goes wherever the focus is.
    return std::unique_ptr<FocusProbe>();
}

Result<std::unique_ptr<GlobalShortcuts>> LinuxPlatform::make_shortcuts(Shell& shell) {
    Session& s = session();
    auto user_bound = [&s](std::string why) -> Result<std::unique_ptr<GlobalShortcuts>> {
        s.found.shortcut = {false, std::move(why)};
        return std::make_unique<UserBoundShortcuts>();
    };
    switch (s.choice.shortcut) {
        case ShortcutRoute::XGrabKey: {
            auto shortcuts = X11GlobalShortcuts::create(shell);
            if (!shortcuts) return tl::unexpected(shortcuts.error());
            return std::unique_ptr<GlobalShortcuts>(std::move(*shortcuts));
        }
        case ShortcutRoute::SwayBinding: {
            auto executable = launcher_executable();
            if (!executable) return tl::unexpected(executable.error());
            return std::make_unique<SwayShortcuts>(s.probe.sway_socket, std::move(*executable));
        }
        case ShortcutRoute::GlobalShortcutsPortal:
            return std::make_unique<PortalShortcuts>(s.probe.bus, shell,
                                                     s.probe.description.is_gnome());
        case ShortcutRoute::KGlobalAccel: {
            auto shortcuts = make_kglobalaccel_shortcuts(s.probe.bus, shell);
            if (shortcuts) return shortcuts;
            return user_bound(shortcuts.error().message);
        }
        case ShortcutRoute::GnomeCustomKeybinding:
        case ShortcutRoute::UserBound:
            // Presses arrive as `quillet --trigger` through the session instance.
            return std::make_unique<UserBoundShortcuts>();
    }
    return user_bound("raccourci : choix inconnu");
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
