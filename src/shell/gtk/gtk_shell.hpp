#pragma once

#include <memory>

#include "app/shell.hpp"
#include "core/result.hpp"

namespace quillet {

class BridgeKey;
class Router;
struct AppConfig;

namespace gtk {

// The GTK 3 + WebKitGTK 4.1 shell. Initialises GTK (fails without a display),
// prepares the per-user web view folders (0700), the web context with the
// custom scheme serving the embedded page, the bridge and the page's policies.
// The window itself appears in Shell::run. Main thread; `config`, `router` and
// `key` must outlive the shell.
Result<std::unique_ptr<Shell>> make_gtk_shell(const AppConfig& config, const Router& router,
                                              const BridgeKey& key);

}  // namespace gtk
}  // namespace quillet
