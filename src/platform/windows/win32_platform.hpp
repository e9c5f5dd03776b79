#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "app/platform.hpp"

namespace quillet {

// The Win32 platform: each factory forwards to a service of this folder.
// Services that have no Windows backend yet answer a null service (their
// commands stay unregistered): the HTTP client and the updater. The shell comes from the factory
// given by the program's entry (the WebView2 window); without one make_shell fails (the headless
// test host brings its own).
class WindowsPlatform : public Platform {
public:
    using ShellFactory = std::function<Result<std::unique_ptr<Shell>>(
        const AppConfig& config, const Router& router, const BridgeKey& key)>;

    WindowsPlatform() = default;
    explicit WindowsPlatform(ShellFactory shell) : shell_(std::move(shell)) {}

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

    // %APPDATA% (roaming: the stores) and %LOCALAPPDATA% (the web view's data).
    Result<UserFolders> user_folders() override;

    Result<std::unique_ptr<Shell>> make_shell(const AppConfig& config, const Router& router,
                                              const BridgeKey& key) override;

    Result<std::unique_ptr<GlobalShortcuts>> make_shortcuts(Shell& shell) override;
    Result<std::unique_ptr<Updater>> make_updater(const AppConfig& config, Shell& shell) override;

private:
    ShellFactory shell_;
};

// Factories of this folder.
std::unique_ptr<Opener> make_shell_opener();
std::unique_ptr<ProcessControl> make_win32_process_control(std::filesystem::path executable);
std::unique_ptr<FocusProbe> make_win32_focus_probe();
Result<std::filesystem::path> current_executable_path();

}  // namespace quillet
