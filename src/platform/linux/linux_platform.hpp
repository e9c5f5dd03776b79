#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/platform.hpp"

namespace quillet {

// The Linux platform: each factory forwards to the service's own factory
// function in this folder, or in ../wayland for a Wayland session. A factory
// that answers a null service means the service is not available on this
// build (its commands stay unregistered).
//
// The session is looked at once, when the first capture service is made: X11
// keeps the X11 backends; under Wayland each facility (shortcut, key strokes,
// clipboard, focus) gets the backend the compositor allows, or one that fails
// with a message naming what is missing. The choice goes to stderr in one line.
class LinuxPlatform final : public Platform {
public:
    LinuxPlatform();
    ~LinuxPlatform() override;

    Result<std::unique_ptr<SessionInstance>> claim_instance(const AppConfig& config) override;
    Result<void> send_trigger(const AppConfig& config) override;
    DesktopCapabilities desktop_capabilities() override;
    Result<void> set_desktop_keybinding(bool present) override;

    Result<std::unique_ptr<Opener>> make_opener(const AppConfig& config) override;
    Result<std::unique_ptr<HttpClient>> make_http(const AppConfig& config) override;
    Result<std::unique_ptr<SaveDialog>> make_dialog(const AppConfig& config) override;
    Result<std::unique_ptr<TextFileWriter>> make_files(const AppConfig& config) override;
    Result<std::unique_ptr<Clipboard>> make_clipboard(const AppConfig& config) override;
    Result<std::unique_ptr<KeyValueStores>> make_stores(const AppConfig& config) override;
    Result<std::unique_ptr<ProcessControl>> make_process(const AppConfig& config) override;
    Result<std::unique_ptr<Autostart>> make_autostart(const AppConfig& config) override;
    Result<std::unique_ptr<Credentials>> make_credentials(const AppConfig& config) override;
    Result<std::unique_ptr<KeyInjector>> make_injector(const AppConfig& config) override;
    Result<std::unique_ptr<FocusProbe>> make_focus_probe(const AppConfig& config) override;

    // XDG base directories: $XDG_DATA_HOME / $XDG_CACHE_HOME when absolute,
    // else ~/.local/share and ~/.cache (HOME, then the password database).
    Result<std::unique_ptr<KeyValueStores>> make_host_stores(const AppConfig& config) override;
    Result<std::unique_ptr<OriginConfirmation>> make_origin_confirmation(
        const AppConfig& config) override;
    std::unique_ptr<Credentials> make_endpoint_credentials(const AppConfig& config,
                                                           const Origin& origin) override;
    Result<UserFolders> user_folders() override;

    Result<std::unique_ptr<Shell>> make_shell(const AppConfig& config, const Router& router,
                                              const BridgeKey& key) override;

    Result<std::unique_ptr<GlobalShortcuts>> make_shortcuts(Shell& shell) override;
    Result<std::unique_ptr<Updater>> make_updater(const AppConfig& config, Shell& shell) override;

    struct Session;

private:
    Session& session(const AppConfig* config = nullptr);
    std::unique_ptr<Session> session_;
    // When the last `quillet --trigger` reached this copy (steady clock).
    std::shared_ptr<std::atomic<std::int64_t>> last_trigger_ =
        std::make_shared<std::atomic<std::int64_t>>(0);
};

}  // namespace quillet
