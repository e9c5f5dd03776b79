#include "bridge/bridge_call.hpp"

#include "core/json_depth.hpp"

namespace quillet {

Result<BridgeCall> parse_bridge_call(const Json& message, const BridgeKey& key) {
    if (!message.is_object()) return fail("bridge call refused: malformed message");
    const auto key_it = message.find("key");
    if (key_it == message.end() || !key_it->is_string() ||
        !key.matches(key_it->get_ref<const std::string&>())) {
        return fail("bridge call refused: invalid bridge key");
    }
    const auto cmd_it = message.find("cmd");
    if (cmd_it == message.end() || !cmd_it->is_string())
        return fail("bridge call refused: missing command name");
    BridgeCall call{cmd_it->get<std::string>(), Json::object()};
    if (const auto args_it = message.find("args");
        args_it != message.end() && !args_it->is_null()) {
        if (!args_it->is_object()) {
            return fail("invalid args for command " + call.command + ": expected an object");
        }
        call.args = *args_it;
    }
    return call;
}

}  // namespace quillet

namespace quillet {

Result<BridgeCall> parse_bridge_message(std::string_view text, const BridgeKey& key) {
    auto parsed = parse_json_depth_limited<Json>(text);
    if (parsed.value.is_discarded()) return fail("bridge call refused: malformed message");
    auto call = parse_bridge_call(parsed.value, key);
    if (call && parsed.too_deep) {
        return fail("invalid args for command " + call->command + ": nested more than " +
                    std::to_string(kMaxJsonDepth) + " levels deep");
    }
    return call;
}

}  // namespace quillet
