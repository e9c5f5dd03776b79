#pragma once

#include <functional>
#include <memory>

#include "capture/capture_memory.hpp"

namespace quillet {

class Shell;
struct AppConfig;

// Service interfaces (each declared in its own header, implemented per platform).
class Opener;              // services/opener.hpp
class HttpClient;          // services/http_client.hpp
class SaveDialog;          // services/save_dialog.hpp
class TextFileWriter;      // services/text_files.hpp
class Clipboard;           // capture/clipboard.hpp
class KeyValueStores;      // services/kv_store.hpp
class ProcessControl;      // services/process_control.hpp
class Autostart;           // services/autostart.hpp
class GlobalShortcuts;     // services/global_shortcuts.hpp
class Updater;             // services/updater.hpp
class Credentials;         // services/credentials.hpp
class KeyInjector;         // capture/key_injector.hpp
class FocusProbe;          // capture/focus.hpp
class Sleeper;             // capture/clock.hpp
class OriginConfirmation;  // services/origin_confirmation.hpp
struct Origin;             // app/origin.hpp

// The host's services, in the order they come up. The shortcut and updater
// services are added by setup_host once the window exists.
struct Services {
    std::unique_ptr<Opener> opener;
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<SaveDialog> dialog;
    std::unique_ptr<TextFileWriter> files;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<KeyValueStores> stores;
    std::unique_ptr<ProcessControl> process;
    std::unique_ptr<Autostart> autostart;
    std::unique_ptr<GlobalShortcuts> shortcuts;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<Credentials> credentials;
    std::unique_ptr<KeyInjector> injector;
    std::unique_ptr<FocusProbe> focus;
    // The pauses of the capture and the paste; null: a plain sleep.
    std::unique_ptr<Sleeper> sleeper;
    // The host's own store (outside the page's reach): the chosen API server.
    std::unique_ptr<KeyValueStores> host_stores;
    // Asks the user before requests go to another origin.
    std::unique_ptr<OriginConfirmation> origin_confirmation;
    // The key storage of a compatible server's origin; null where the
    // platform has none (then no key can be stored for such a server).
    std::function<std::unique_ptr<Credentials>(const Origin&)> endpoint_credentials;

    // What the last capture keeps for its paste.
    CaptureMemory capture;

    Services();
    ~Services();
    Services(Services&&) noexcept;
    Services& operator=(Services&&) noexcept;
};

// The application handle handed to commands, the shortcut handler and the
// capture: the shell (main-thread jobs, events), the services and the
// immutable configuration.
struct App {
    Shell& shell;
    Services& services;
    const AppConfig& config;
};

}  // namespace quillet
