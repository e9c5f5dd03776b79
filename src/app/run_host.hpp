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
inline constexpr int kExitUsage = 2;         // an unknown command-line argument

// The whole life of the host: draws the bridge key, builds the configuration
// (on its own 8 MiB thread), creates services 1 to 8 in order, builds the
// shell, registers the commands, shows the window, runs setup_host and then
// the event loop until the window is closed. Failures go to stderr and to
// Platform::report_launch_failure. Main
// thread, once; returns the process exit status. A copy already running in
// the session is asked to bring its window forward instead, and the call
// returns kExitOk without building anything.
int run_host(Platform& platform);

// `quillet --trigger`: asks the copy already running in this session to
// capture now, exactly as a press of Ctrl+Alt+E would. Starts nothing: with no
// copy running it says so on stderr and returns kExitLaunchFailed.
int run_trigger(Platform& platform);

// The process entry's choice: no argument runs the host, `--trigger` runs
// run_trigger; anything else is a usage error (stderr, kExitUsage).
int run_command_line(Platform& platform, int argc, const char* const* argv);

// The set-up hook, once the window exists: (a) the shortcut service, (b) the
// updater, (c) Ctrl+Alt+E. The first failing step ends the hook with its
// error, which aborts start-up; a shortcut another program holds is the
// platform's to decide (Platform::shortcut_unavailable). Main thread.
Result<void> setup_host(App& app, Platform& platform);

}  // namespace quillet
