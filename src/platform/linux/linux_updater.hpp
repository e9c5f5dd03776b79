#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/shell.hpp"
#include "core/result.hpp"
#include "services/updater.hpp"

namespace quillet {

// The manifest target names of this build, most specific first:
// "linux-<processor>-bin" (a bare executable), then "linux-<processor>".
std::vector<std::string> linux_update_targets();

// The updater service on Linux: manifest and package over libcurl, the
// installed executable (this process's, as the kernel names it at start-up)
// replaced in place. In automation builds only, the environment variable
// QUILLET_TEST_CA_FILE may name the certificates to trust instead of the
// system's. Main thread; `shell` must outlive the updater.
Result<std::unique_ptr<Updater>> make_linux_updater(const AppConfig& config, Shell& shell);

}  // namespace quillet
