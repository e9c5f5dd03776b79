#pragma once

#include <memory>
#include <string>

#include "core/result.hpp"
#include "services/process_control.hpp"

namespace quillet {

// The full path of the running executable (from /proc/self/exe). Read it at
// start-up: once an update has replaced the file, the link names a deleted file.
Result<std::string> current_executable();

// What the user and the desktop start: the launcher `quillet` beside this
// executable (it hands --trigger and a second start over without loading the
// host), else this executable itself.
Result<std::string> launcher_executable();

// Restarts by replacing the process image with `executable` (no arguments),
// every inherited descriptor but the standard three closed.
std::unique_ptr<ProcessControl> make_linux_process_control(std::string executable);

}  // namespace quillet
