#pragma once

#include <string>
#include <string_view>

#include "bridge/bridge_key.hpp"

namespace quillet {

// Name of the page's message handler (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kBridgeHandlerName = "quillet";

// The script the shell injects at document start, in the top frame only. It
// defines window.__QUILLET__ = { invoke(command, args?), listen(event, handler) }
// and keeps the bridge key in its closure.
std::string bridge_script(const BridgeKey& key);

// Body of the function the shell calls to deliver an event. It receives two
// arguments as data: `event` (the name) and `payload` (JSON text).
inline constexpr std::string_view kEventFunctionBody =
    "const emit = window.__QUILLET_EMIT__; if (typeof emit === 'function') emit(event, payload);";

}  // namespace quillet
