#pragma once

#include <cstddef>

#include "core/result.hpp"

namespace quillet {

class Platform;
struct App;

// The configuration is built on a thread of its own with this stack.
inline constexpr std::size_t kConfigThreadStackBytes = 8 * 1024 * 1024;

// Exit statuses of run_host.
inline constexpr int kExitOk = 0;
inline constexpr int kExitLaunchFailed = 1;  // shell, service or set-up failure
inline constexpr int kExitInternal = 70;     // the configuration could not be built

// The whole life of the host: draws the bridge key, builds the configuration
// (on its own 8 MiB thread), creates services 1 to 8 in order, builds the
// shell, registers the commands, shows the window, runs setup_host and then
// the event loop until the window is closed. Failures go to stderr. Main
// thread, once; returns the process exit status.
int run_host(Platform& platform);

// The set-up hook, once the window exists: (a) the shortcut service, (b) the
// updater, (c) Ctrl+Alt+E. The first failing step ends the hook with its
// error, which aborts start-up. Main thread.
Result<void> setup_host(App& app, Platform& platform);

}  // namespace quillet
