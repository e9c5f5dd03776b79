#include "app/run_host.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <utility>

#include "app/app.hpp"
#include "app/commands/endpoint_commands.hpp"
#include "app/commands/program_commands.hpp"
#include "app/commands/service_commands.hpp"
#include "app/config.hpp"
#include "app/desktop_capabilities.hpp"
#include "app/instance.hpp"
#include "app/permission_table.hpp"
#include "app/platform.hpp"
#include "app/shell.hpp"
#include "app/shortcut_registration.hpp"
#include "app/stack_thread.hpp"
#include "bridge/bridge_key.hpp"
#include "bridge/router.hpp"
#include "capture/clipboard.hpp"
#include "capture/clock.hpp"
#include "capture/focus.hpp"
#include "capture/key_injector.hpp"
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

namespace quillet {

namespace {

int launch_failed(Platform& platform, const Error& error) {
    std::cerr << "erreur au lancement de l'application : " << error.message << std::endl;
    platform.report_launch_failure(error);
    return kExitLaunchFailed;
}

int internal_error(Platform& platform, const Error& error) {
    std::cerr << "erreur interne : " << error.message << std::endl;
    platform.report_launch_failure(error);
    return kExitInternal;
}

template <class T>
Result<void> take(Result<std::unique_ptr<T>> made, std::unique_ptr<T>& slot) {
    if (!made) return tl::unexpected(made.error());
    slot = std::move(*made);
    return {};
}

Result<void> make_services(Platform& platform, const AppConfig& config, Services& services) {
    // Services 1 to 8, in this order; then the host's own credential store and
    // key injector and focus probe.
    if (auto r = take(platform.make_opener(config), services.opener); !r) return r;
    if (auto r = take(platform.make_http(config), services.http); !r) return r;
    if (auto r = take(platform.make_dialog(config), services.dialog); !r) return r;
    if (auto r = take(platform.make_files(config), services.files); !r) return r;
    if (auto r = take(platform.make_clipboard(config), services.clipboard); !r) return r;
    if (auto r = take(platform.make_stores(config), services.stores); !r) return r;
    if (auto r = take(platform.make_process(config), services.process); !r) return r;
    if (auto r = take(platform.make_autostart(config), services.autostart); !r) return r;
    if (auto r = take(platform.make_credentials(config), services.credentials); !r) return r;
    if (auto r = take(platform.make_injector(config), services.injector); !r) return r;
    if (auto r = take(platform.make_host_stores(config), services.host_stores); !r) return r;
    if (auto r = take(platform.make_origin_confirmation(config), services.origin_confirmation); !r)
        return r;
    services.endpoint_credentials = [&platform, &config](const Origin& origin) {
        return platform.make_endpoint_credentials(config, origin);
    };
    if (auto r = take(platform.make_focus_probe(config), services.focus); !r) return r;
    services.sleeper = platform.make_sleeper();
    return {};
}

Result<AppConfig> build_config(Platform& platform) {
    Result<AppConfig> config = fail("the configuration was not built");
    auto built = run_on_thread_with_stack(kConfigThreadStackBytes, [&platform, &config] {
        auto folders = platform.user_folders();
        config = folders ? build_app_config(compiled_build_settings(), *folders)
                         : Result<AppConfig>(tl::unexpected(folders.error()));
    });
    if (!built) return tl::unexpected(built.error());
    return config;
}

// How long the exit waits for the page's calls in progress once they were
// told to give up.
constexpr auto kCallsPatienceAtExit = std::chrono::milliseconds(1000);

// A call still running after it was told to give up (a blocking call that
// cannot be interrupted) may use any service or the shell: they all stay as
// they are, and the process ends now. Only the global shortcut is given back
// first, and a restart the page asked for still happens.
[[noreturn]] void leave_stuck_calls_behind(Platform& platform, Services& services,
                                           const Result<void>& ran) {
    std::cerr << "quillet : un appel en cours ne répond pas, fermeture sans l'attendre"
              << std::endl;
    services.shortcuts.reset();
    if (ran && services.process && services.process->restart_requested()) {
        auto restarted = services.process->restart_now();  // returns only on failure
        std::_Exit(launch_failed(platform, restarted.error()));
    }
    if (!ran) std::_Exit(launch_failed(platform, ran.error()));
    std::_Exit(kExitOk);
}

}  // namespace

int run_trigger(Platform& platform) {
    auto config = build_config(platform);
    if (!config) {
        std::cerr << "erreur interne : " << config.error().message << std::endl;
        return kExitInternal;
    }
    if (auto sent = platform.send_trigger(*config); !sent) {
        std::cerr << "quillet --trigger : " << sent.error().message << std::endl;
        return kExitLaunchFailed;
    }
    return kExitOk;
}

int run_command_line(Platform& platform, int argc, const char* const* argv) {
    if (argc <= 1) return run_host(platform);
    if (argc == 2 && std::string_view(argv[1]) == "--trigger") return run_trigger(platform);
    std::cerr << "usage : quillet [--trigger]" << std::endl;
    return kExitUsage;
}

Result<void> setup_host(App& app, Platform& platform) {
    if (auto r = take(platform.make_shortcuts(app.shell), app.services.shortcuts); !r) return r;
    if (auto r = take(platform.make_updater(app.config, app.shell), app.services.updater); !r)
        return r;
    if (auto registered = register_rewrite_shortcut(app); !registered) {
        return platform.shortcut_unavailable(app.shell, app.config, registered.error());
    }
    return {};
}

int run_host(Platform& platform) {
    auto key = BridgeKey::generate();
    if (!key) return internal_error(platform, key.error());

    auto config = build_config(platform);
    if (!config) return internal_error(platform, config.error());

    // A second start only brings the first one's window forward.
    auto instance = platform.claim_instance(*config);
    if (!instance) return launch_failed(platform, instance.error());
    if (!*instance) return kExitOk;

    Services services;
    if (auto made = make_services(platform, *config, services); !made)
        return launch_failed(platform, made.error());

    Router router;
    auto shell = platform.make_shell(*config, router, *key);
    if (!shell) return launch_failed(platform, shell.error());

    App app{**shell, services, *config};
    // Before the page's first request: the API server the user chose last time.
    load_endpoint_choice(app);
    register_program_commands(router, app);
    auto workers = register_service_commands(router, app);
    add_service_command(router, *config, "desktop.capabilities",
                        [&platform](const Json&, Reply reply) {
                            reply(capabilities_json(platform.desktop_capabilities()));
                        });
    for (const bool present : {true, false}) {
        add_service_command(router, *config,
                            present ? "desktop.set_keybinding" : "desktop.remove_keybinding",
                            [&platform, present](const Json&, Reply reply) {
                                if (auto done = platform.set_desktop_keybinding(present); !done) {
                                    return reply(tl::unexpected(done.error()));
                                }
                                reply(capabilities_json(platform.desktop_capabilities()));
                            });
    }

    auto ran = (*shell)->run([&app, &platform, &instance]() -> Result<void> {
        if (auto set_up = setup_host(app, platform); !set_up) return set_up;
        (*instance)->set_handler([&app](InstanceRequest request) {
            if (request == InstanceRequest::Present) {
                app.shell.present();
            } else {
                press_rewrite_shortcut(app, std::chrono::steady_clock::now());
            }
        });
        return {};
    });
    (*instance)->set_handler({});
    // The session's name goes first: a start from now on must take over, not
    // hand over to a copy that is leaving.
    instance->reset();
    // The page's calls in progress end first, then the services (which may
    // still post to the shell), then the shell. A credential store that never
    // answers is told to give up.
    platform.cancel_credential_calls();
    const bool calls_ended =
        !workers || workers->stop_by(std::chrono::steady_clock::now() + kCallsPatienceAtExit);
    if (!calls_ended) leave_stuck_calls_behind(platform, services, ran);
    // A restart asked by the page starts the new copy only once the window
    // and the global shortcut are released.
    auto process = std::move(services.process);
    services = Services{};
    shell->reset();
    if (!ran) return launch_failed(platform, ran.error());
    if (process && process->restart_requested()) {
        auto restarted = process->restart_now();  // returns only on failure
        return launch_failed(platform, restarted.error());
    }
    return kExitOk;
}

}  // namespace quillet
