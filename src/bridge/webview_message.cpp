#include "bridge/webview_message.hpp"

namespace quillet {

namespace {

// Integers a page's number holds exactly.
constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;

template <class J>
std::string dump(const J& value) {
    return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace

std::optional<std::uint64_t> web_message_id(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    const auto id = message.find("id");
    if (id == message.end()) return std::nullopt;
    std::uint64_t value = 0;
    if (id->is_number_unsigned()) {
        value = id->get<std::uint64_t>();
    } else if (id->is_number_integer()) {
        const auto signed_value = id->get<std::int64_t>();
        if (signed_value < 1) return std::nullopt;
        value = static_cast<std::uint64_t>(signed_value);
    } else {
        return std::nullopt;
    }
    if (value < 1 || value > kMaxSafeInteger) return std::nullopt;
    return value;
}

std::string web_reply_message(std::uint64_t id, const Result<Json>& result) {
    OrderedJson message{{"kind", "reply"}, {"id", id}};
    if (result) {
        message["value"] = dump(*result);
    } else {
        message["error"] = result.error().message;
    }
    return dump(message);
}

std::string web_event_message(std::string_view event, const OrderedJson& payload) {
    const OrderedJson message{{"kind", "event"}, {"event", event}, {"payload", dump(payload)}};
    return dump(message);
}

}  // namespace quillet
