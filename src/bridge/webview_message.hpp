#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace quillet {

// The id a call over WebView2's message channel carries (bridge_script.js
// numbers them from 1). Absent or not a whole number from 1 to 2^53 - 1:
// nullopt, and the call cannot be answered.
std::optional<std::uint64_t> web_message_id(const Json& message);

// The answer to call `id`, as the web message text the shell posts with
// PostWebMessageAsJson: {"kind":"reply","id":id,"value":"<JSON text>"} or
// {"kind":"reply","id":id,"error":"<message>"}. The result travels as a
// string, never as script.
std::string web_reply_message(std::uint64_t id, const Result<Json>& result);

// An event for the page: {"kind":"event","event":name,"payload":"<JSON text>"}.
std::string web_event_message(std::string_view event, const OrderedJson& payload);

}  // namespace quillet
