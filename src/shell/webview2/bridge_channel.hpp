#pragma once

#include <WebView2.h>

#include <functional>
#include <string>

namespace quillet {
struct AppConfig;
class BridgeKey;
class Router;
}  // namespace quillet

namespace quillet::webview2 {

// Sends one web message (JSON text) to the page, if the view still exists.
using PostToPage = std::function<void(const std::string& json)>;

// Takes one message posted by the bridge script: checks that it comes from
// the page's origin (else it is dropped: the answer would reach another
// document), then its id and key, and hands the call to the router.
// The answer goes back with `post` as a reply message carrying the same id.
// A message without a usable id cannot be answered and is dropped. Main
// thread.
void handle_web_message(ICoreWebView2WebMessageReceivedEventArgs* args, const AppConfig& config,
                        const BridgeKey& key, const Router& router, PostToPage post);

}  // namespace quillet::webview2
