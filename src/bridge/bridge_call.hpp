#pragma once

#include <string>
#include <string_view>

#include "bridge/bridge_key.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace quillet {

// One call as the bridge script posts it: {"key": <bridge key>, "cmd": name,
// "args": object (optional)}.
struct BridgeCall {
    std::string command;
    Json args;  // always an object
};

// Checks the key first (a call without the right key is refused whatever else
// it holds), then the shape. The error never repeats the key.
Result<BridgeCall> parse_bridge_call(const Json& message, const BridgeKey& key);

// The same from the message's JSON text. Nesting is bounded (kMaxJsonDepth for
// the whole message) while parsing, so a deep value is never built; a call
// with the right key whose arguments nest deeper is an argument error.
Result<BridgeCall> parse_bridge_message(std::string_view text, const BridgeKey& key);

}  // namespace quillet
