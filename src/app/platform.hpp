#pragma once

#include <memory>

#include "app/app.hpp"
#include "app/config.hpp"
#include "app/desktop_capabilities.hpp"
#include "app/instance.hpp"
#include "core/result.hpp"

namespace quillet {

class BridgeKey;
class Router;

// Everything the portable host needs from the operating system, one factory
// per service. The Linux implementation lives in src/platform/linux; a
// Windows one would stand beside it. Factories run on the main thread, in the
// order run_host calls them.
class Platform {
public:
    virtual ~Platform() = default;

    // Becomes the session's one running copy, before any service is built.
    // Null (with success) when another copy already runs: it has been asked
    // to come forward, and this start should end with success. Platforms
    // without a session-wide name answer an instance that hears nothing.
    virtual Result<std::unique_ptr<SessionInstance>> claim_instance(const AppConfig& config);

    // Asks the running copy to capture now (`quillet --trigger`). Starts
    // nothing; fails with a French message when no copy runs.
    virtual Result<void> send_trigger(const AppConfig& config);

    // What this session's desktop lets quillet do, as found when the
    // services were made (empty before). Main thread.
    virtual DesktopCapabilities desktop_capabilities();

    // Where the desktop offers it (GNOME without a shortcut portal): writes
    // (true) or removes (false) the desktop's own keybinding of Ctrl+Alt+E to
    // `quillet --trigger`, on the user's click. Fails with a French message.
    // Main thread.
    virtual Result<void> set_desktop_keybinding(bool present);

    // Services 1 to 8, created by run_host in this order. A null service
    // (with success) means the platform has none: its commands are not
    // registered and the page gets "not found".
    virtual Result<std::unique_ptr<Opener>> make_opener(const AppConfig& config) = 0;
    virtual Result<std::unique_ptr<HttpClient>> make_http(const AppConfig& config) = 0;
    virtual Result<std::unique_ptr<SaveDialog>> make_dialog(const AppConfig& config) = 0;
    virtual Result<std::unique_ptr<TextFileWriter>> make_files(const AppConfig& config) = 0;
    virtual Result<std::unique_ptr<Clipboard>> make_clipboard(const AppConfig& config) = 0;
    virtual Result<std::unique_ptr<KeyValueStores>> make_stores(const AppConfig& config) = 0;
    virtual Result<std::unique_ptr<ProcessControl>> make_process(const AppConfig& config) = 0;
    virtual Result<std::unique_ptr<Autostart>> make_autostart(const AppConfig& config) = 0;
    virtual Result<std::unique_ptr<Credentials>> make_credentials(const AppConfig& config) = 0;
    // Makes the credential calls in progress give up at once, and every later
    // one fail: called when the window has closed, so that a credential store
    // that never answers cannot hold the exit. Any thread.
    virtual void cancel_credential_calls() {}
    virtual Result<std::unique_ptr<KeyInjector>> make_injector(const AppConfig& config) = 0;
    // Null when the desktop cannot tell which window has the focus.
    virtual Result<std::unique_ptr<FocusProbe>> make_focus_probe(const AppConfig& config) = 0;
    // How the capture and the paste pause on the main thread; null: a plain
    // sleep. Windows keeps answering the messages other programs send us.
    virtual std::unique_ptr<Sleeper> make_sleeper();

    // The host's own store in a folder the page's stores cannot name (it
    // keeps the chosen API server). Null: no compatible server can be chosen.
    virtual Result<std::unique_ptr<KeyValueStores>> make_host_stores(const AppConfig& config);
    // The native question before the API origin changes. Null: no change is
    // ever confirmed on this platform.
    virtual Result<std::unique_ptr<OriginConfirmation>> make_origin_confirmation(
        const AppConfig& config);
    // The key storage of a compatible server, bound to its origin; distinct
    // from OpenAI's. Null: none on this platform. Any thread but main.
    virtual std::unique_ptr<Credentials> make_endpoint_credentials(const AppConfig& config,
                                                                   const Origin& origin);

    // The user's base folders for data and caches. Any thread.
    virtual Result<UserFolders> user_folders() = 0;

    // The shell: window, web view, custom scheme and bridge. Page calls that
    // carry `key` are handed to `router` on the main thread. `config`,
    // `router` and `key` must outlive the shell; commands may still be added
    // to `router` after this returns.
    virtual Result<std::unique_ptr<Shell>> make_shell(const AppConfig& config, const Router& router,
                                                      const BridgeKey& key) = 0;

    // Tells the user why the start failed, beyond the line on stderr (which
    // no one sees from a program started by a shortcut). Default: nothing
    // more. Main thread.
    virtual void report_launch_failure(const Error& error);

    // Ctrl+Alt+E could not be registered (another program holds it). The
    // default ends the start with `error`; a platform that can say so
    // tells the user and answers success: the program then runs without the
    // shortcut (the window and `quillet --trigger` still work). Main thread,
    // from setup_host.
    virtual Result<void> shortcut_unavailable(Shell& shell, const AppConfig& config,
                                              const Error& error);

    // Created by setup_host, on the main thread, once the window exists.
    virtual Result<std::unique_ptr<GlobalShortcuts>> make_shortcuts(Shell& shell) = 0;
    virtual Result<std::unique_ptr<Updater>> make_updater(const AppConfig& config,
                                                          Shell& shell) = 0;
};

}  // namespace quillet
