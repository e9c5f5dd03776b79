#pragma once

#include <webkit2/webkit2.h>

namespace quillet {
class BridgeKey;
class Router;
}  // namespace quillet

namespace quillet::gtk {

// Takes one message posted by the bridge script, checks where it comes from
// and its key, and hands the call to the router; the router's answer goes
// back to the page's Promise (a JSON text the bridge script parses, or an
// error message). `from_page` says whether the view currently shows the
// embedded page. Main thread.
void handle_bridge_message(JSCValue* message, WebKitScriptMessageReply* reply, const BridgeKey& key,
                           const Router& router, bool from_page);

}  // namespace quillet::gtk
