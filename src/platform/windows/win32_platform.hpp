#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/platform.hpp"

namespace quillet {

// The Win32 platform: each factory forwards to a service of this folder. The shell comes from the
// factory given by the program's entry (the WebView2 window); without one make_shell fails (the
// headless test host brings its own). A GUI program's stderr is seen by no one: start-up
// failures and a shortcut another program holds are told in message boxes.
class WindowsPlatform : public Platform {
public:
    // The factory tells the user itself why it failed (the missing runtime's box), so its
    // failure is not told twice.
    using ShellFactory = std::function<Result<std::unique_ptr<Shell>>(
        const AppConfig& config, const Router& router, const BridgeKey& key)>;

    // `instance_suffix` sets a copy apart from the product's single instance
    // (the headless test host).
    explicit WindowsPlatform(ShellFactory shell = {}, std::wstring instance_suffix = {})
        : shell_(std::move(shell)), instance_suffix_(std::move(instance_suffix)) {}

    // A named mutex and a message-only window; see win32_instance.hpp.
    Result<std::unique_ptr<SessionInstance>> claim_instance(const AppConfig& config) override;
    Result<void> send_trigger(const AppConfig& config) override;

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
    std::unique_ptr<Sleeper> make_sleeper() override;
    Result<std::unique_ptr<KeyValueStores>> make_host_stores(const AppConfig& config) override;
    Result<std::unique_ptr<OriginConfirmation>> make_origin_confirmation(
        const AppConfig& config) override;
    std::unique_ptr<Credentials> make_endpoint_credentials(const AppConfig& config,
                                                           const Origin& origin) override;

    // %APPDATA% (roaming: the stores) and %LOCALAPPDATA% (the web view's data).
    Result<UserFolders> user_folders() override;

    Result<std::unique_ptr<Shell>> make_shell(const AppConfig& config, const Router& router,
                                              const BridgeKey& key) override;

    // A message box, unless the shell factory already told it or boxes are off.
    void report_launch_failure(const Error& error) override;
    // A message box once the loop runs; the program goes on without the shortcut.
    Result<void> shortcut_unavailable(Shell& shell, const AppConfig& config,
                                      const Error& error) override;
    // No message box at all (an unattended self-test): stderr and the exit status only.
    void set_message_boxes(bool shown) { message_boxes_ = shown; }

    Result<std::unique_ptr<GlobalShortcuts>> make_shortcuts(Shell& shell) override;
    Result<std::unique_ptr<Updater>> make_updater(const AppConfig& config, Shell& shell) override;

private:
    std::wstring instance_name(const AppConfig& config) const;

    ShellFactory shell_;
    std::wstring instance_suffix_;
    bool message_boxes_ = true;
    bool failure_told_ = false;
};

// Factories of this folder.
std::unique_ptr<Opener> make_shell_opener();
std::unique_ptr<ProcessControl> make_win32_process_control(std::filesystem::path executable);
std::unique_ptr<FocusProbe> make_win32_focus_probe();
Result<std::filesystem::path> current_executable_path();

// The update manifest's target names of this build: "windows-x86_64", a bare
// quillet.exe (see win32_update_installer.hpp).
std::vector<std::string> windows_update_targets();

}  // namespace quillet
