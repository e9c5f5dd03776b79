#pragma once

#include "bridge/router.hpp"

namespace quillet {

struct App;

// The updater service's page operations:
//   updater.check                → {version, currentVersion, date, body} or null
//   updater.download_and_install → null once the new executable is in place
//                                  (progress as `updater-progress` events)
// The updater is created by setup_host, after these are registered: until it
// exists, both answer an error. They reply later, on the main thread, when the
// updater's worker is done. `app` must outlive `router`.
void register_updater_commands(Router& router, App& app);

}  // namespace quillet
