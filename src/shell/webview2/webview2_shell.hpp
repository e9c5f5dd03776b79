#pragma once

#include <memory>

#include "app/shell.hpp"
#include "core/result.hpp"

namespace quillet {

class BridgeKey;
class Router;
struct AppConfig;

namespace webview2 {

// The Win32 + WebView2 shell. Loads WebView2Loader.dll from the executable's
// folder and checks for the WebView2 runtime: when either is missing it says
// so in a message box (French) and fails, and the program ends with status 1.
// Otherwise it creates the hidden window; Shell::run shows it, creates the
// web view (user data in <cache home>\<identifier>\webview), serves the page
// on https://quillet.localhost/ and injects the bridge. Main thread (COM is
// initialised single-threaded on it); `config`, `router` and `key` must
// outlive the shell.
Result<std::unique_ptr<Shell>> make_webview2_shell(const AppConfig& config, const Router& router,
                                                   const BridgeKey& key);

}  // namespace webview2
}  // namespace quillet
