#pragma once

#include <string>
#include <string_view>

#include "bridge/bridge_key.hpp"

namespace quillet {

// Name of the page's message handler (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kBridgeHandlerName = "quillet";

// How the page's calls reach the host: WebKit's script message handler (each
// call answered through its own reply), or WebView2's message channel (calls
// carry an id; answers and events come back as web messages, see
// webview_message.hpp).
enum class BridgeTransport { WebKit, WebView2 };

// The script the shell injects at document start, in the top frame only
// (bridge_script.js). It defines window.__QUILLET__ = { invoke(command, args?),
// listen(event, handler) } and keeps the bridge key in its closure.
std::string bridge_script(const BridgeKey& key,
                          BridgeTransport transport = BridgeTransport::WebKit);

// Body of the function the shell calls to deliver an event. It receives two
// arguments as data: `event` (the name) and `payload` (JSON text).
inline constexpr std::string_view kEventFunctionBody =
    "const emit = window.__QUILLET_EMIT__; if (typeof emit === 'function') emit(event, payload);";

}  // namespace quillet
