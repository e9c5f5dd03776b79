#pragma once

#include <memory>
#include <optional>

#include "app/shell.hpp"
#include "core/result.hpp"
#include "shell/webview2/self_test.hpp"

namespace quillet {

class BridgeKey;
class Router;
struct AppConfig;

namespace webview2 {

struct ShellOptions {
    // Set: the unattended self-test of automation builds (see self_test.hpp).
    std::optional<SelfTest> self_test;
};

// The Win32 + WebView2 shell. Loads WebView2Loader.dll from the executable's
// folder and checks for the WebView2 runtime: when either is missing it says
// so in a message box (French; stderr only in a self-test) and fails, and
// the program ends with status 1. Otherwise it creates the hidden window;
// Shell::run shows it, creates the web view (user data in <cache
// home>\<identifier>\webview; tried again a few times when creation fails),
// serves the page on https://quillet.localhost/, injects the bridge and
// then navigates. A crashed page is loaded again and a crashed browser
// process replaced, a few times at most. Main thread (COM is initialised
// single-threaded on it); `config`, `router` and `key` must outlive the
// shell.
Result<std::unique_ptr<Shell>> make_webview2_shell(const AppConfig& config, const Router& router,
                                                   const BridgeKey& key,
                                                   const ShellOptions& options = {});

}  // namespace webview2
}  // namespace quillet
