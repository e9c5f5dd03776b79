#include "platform/windows/win32_platform.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>

#include "app/api_endpoint.hpp"
#include "app/shell.hpp"
#include "capture/clipboard.hpp"
#include "capture/focus.hpp"
#include "capture/key_injector.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/win32_autostart.hpp"
#include "platform/windows/win32_clipboard.hpp"
#include "platform/windows/win32_credentials.hpp"
#include "platform/windows/win32_file_system.hpp"
#include "platform/windows/win32_global_shortcuts.hpp"
#include "platform/windows/win32_http_client.hpp"
#include "platform/windows/win32_instance.hpp"
#include "platform/windows/win32_key_injector.hpp"
#include "platform/windows/win32_origin_confirmation.hpp"
#include "platform/windows/win32_save_dialog.hpp"
#include "platform/windows/win32_sleeper.hpp"
#include "platform/windows/win32_startup_messages.hpp"
#include "platform/windows/win32_update_downloader.hpp"
#include "platform/windows/win32_update_installer.hpp"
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
#include "services/update_background.hpp"
#include "services/update_engine.hpp"
#include "services/updater.hpp"

namespace quillet {

std::wstring WindowsPlatform::instance_name(const AppConfig& config) const {
    return win::to_wide(config.identifier) + instance_suffix_;
}

Result<std::unique_ptr<SessionInstance>> WindowsPlatform::claim_instance(const AppConfig& config) {
    return claim_win32_instance(instance_name(config));
}

Result<void> WindowsPlatform::send_trigger(const AppConfig& config) {
    return send_win32_trigger(instance_name(config));
}

Result<std::unique_ptr<Opener>> WindowsPlatform::make_opener(const AppConfig&) {
    return make_shell_opener();
}

Result<std::unique_ptr<HttpClient>> WindowsPlatform::make_http(const AppConfig& config) {
    WinHttpOptions options{config.openai_origin.serialize(),
                           HttpLimits{},
                           config.product_name + "/" + config.version,
                           {}};
    // The scope follows the API server the user confirmed.
    if (auto endpoint = config.endpoint) {
        options.live_origin = [endpoint] { return endpoint->active().serialize(); };
    }
    return make_win32_http_client(std::move(options));
}

Result<std::unique_ptr<SaveDialog>> WindowsPlatform::make_dialog(const AppConfig&) {
    return make_win32_save_dialog();
}

Result<std::unique_ptr<TextFileWriter>> WindowsPlatform::make_files(const AppConfig&) {
    return std::make_unique<TextFileWriter>(std::make_shared<Win32FileSystem>());
}

Result<std::unique_ptr<Clipboard>> WindowsPlatform::make_clipboard(const AppConfig&) {
    auto clipboard = Win32Clipboard::create();
    if (!clipboard) return tl::unexpected(clipboard.error());
    return std::unique_ptr<Clipboard>(std::move(*clipboard));
}

Result<std::unique_ptr<KeyValueStores>> WindowsPlatform::make_stores(const AppConfig& config) {
    return std::make_unique<KeyValueStores>(std::make_shared<Win32FileSystem>(), config.data_dir);
}

Result<std::unique_ptr<ProcessControl>> WindowsPlatform::make_process(const AppConfig&) {
    auto executable = current_executable_path();
    if (!executable) return tl::unexpected(executable.error());
    return make_win32_process_control(std::move(*executable));
}

Result<std::unique_ptr<Autostart>> WindowsPlatform::make_autostart(const AppConfig& config) {
    auto executable = current_executable_path();
    if (!executable) return tl::unexpected(executable.error());
    return make_win32_autostart(config.product_name, std::move(*executable));
}

Result<std::unique_ptr<Credentials>> WindowsPlatform::make_credentials(const AppConfig& config) {
    return make_win32_credentials(config.identifier);
}

Result<std::unique_ptr<KeyInjector>> WindowsPlatform::make_injector(const AppConfig&) {
    return std::unique_ptr<KeyInjector>(Win32KeyInjector::create());
}

Result<std::unique_ptr<FocusProbe>> WindowsPlatform::make_focus_probe(const AppConfig&) {
    return make_win32_focus_probe();
}

std::unique_ptr<Sleeper> WindowsPlatform::make_sleeper() { return make_win32_sleeper(); }

Result<std::unique_ptr<KeyValueStores>> WindowsPlatform::make_host_stores(const AppConfig& config) {
    // A sub-folder: the page's store names are plain file names of data_dir.
    return std::make_unique<KeyValueStores>(std::make_shared<Win32FileSystem>(),
                                            config.data_dir / "host");
}

Result<std::unique_ptr<OriginConfirmation>> WindowsPlatform::make_origin_confirmation(
    const AppConfig&) {
    return make_win32_origin_confirmation();
}

std::unique_ptr<Credentials> WindowsPlatform::make_endpoint_credentials(const AppConfig& config,
                                                                        const Origin& origin) {
    return make_win32_endpoint_credentials(config.identifier, origin.serialize());
}

namespace {

Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, const char* name) {
    wchar_t* path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path);
    std::filesystem::path folder;
    if (SUCCEEDED(hr) && path != nullptr) folder = path;
    CoTaskMemFree(path);
    if (folder.empty()) return fail(std::string("no folder ") + name + " for the user's data");
    return folder;
}

}  // namespace

Result<UserFolders> WindowsPlatform::user_folders() {
    auto roaming = known_folder(FOLDERID_RoamingAppData, "%APPDATA%");
    if (!roaming) return tl::unexpected(roaming.error());
    auto local = known_folder(FOLDERID_LocalAppData, "%LOCALAPPDATA%");
    if (!local) return tl::unexpected(local.error());
    return UserFolders{std::move(*roaming), std::move(*local)};
}

Result<std::unique_ptr<Shell>> WindowsPlatform::make_shell(const AppConfig& config,
                                                           const Router& router,
                                                           const BridgeKey& key) {
    if (!shell_) return fail("this build has no window: the web view shell is not part of it");
    auto shell = shell_(config, router, key);
    if (!shell) failure_told_ = true;
    return shell;
}

void WindowsPlatform::report_launch_failure(const Error& error) {
    if (!message_boxes_ || failure_told_) return;
    failure_told_ = true;
    show_startup_message("quillet", launch_failure_text(error.message), true);
}

Result<void> WindowsPlatform::shortcut_unavailable(Shell& shell, const AppConfig& config,
                                                   const Error& error) {
    std::fputs(("quillet : raccourci indisponible : " + error.message + "\n").c_str(), stderr);
    if (!message_boxes_) return {};
    // From the loop, once start-up is over: the window and the page work meanwhile.
    return shell.run_after(
        std::chrono::milliseconds(0),
        [product = config.product_name, text = shortcut_unavailable_text(error.message)] {
            show_startup_message(product, text, false);
        });
}

Result<std::unique_ptr<GlobalShortcuts>> WindowsPlatform::make_shortcuts(Shell&) {
    auto shortcuts = Win32GlobalShortcuts::create();
    if (!shortcuts) return tl::unexpected(shortcuts.error());
    return std::unique_ptr<GlobalShortcuts>(std::move(*shortcuts));
}

std::vector<std::string> windows_update_targets() { return {"windows-x86_64"}; }

Result<std::unique_ptr<Updater>> WindowsPlatform::make_updater(const AppConfig& config,
                                                               Shell& shell) {
    // The same path the process service restarts.
    auto executable = current_executable_path();
    if (!executable) return tl::unexpected(executable.error());
    // The program an earlier update set aside has ended by now (or will be
    // removed at a later start).
    remove_update_leftovers(*executable);

    UpdaterSettings settings;
    settings.endpoint = config.update_endpoint;
    settings.public_key_base64 = config.update_public_key;
    settings.current_version = config.version;
    settings.targets = windows_update_targets();
    auto engine = std::make_unique<UpdateEngine>(
        std::move(settings),
        make_win32_update_downloader(config.product_name + "/" + config.version),
        make_win32_executable_installer(std::move(*executable)));
    return std::unique_ptr<Updater>(std::make_unique<BackgroundUpdater>(shell, std::move(engine)));
}

}  // namespace quillet
