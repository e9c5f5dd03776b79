#include "capture/payloads.hpp"

#include <string>

namespace quillet {

OrderedJson rewrite_request_payload(std::string_view text, std::uint64_t started_at_ms) {
    OrderedJson payload = OrderedJson::object();
    payload["text"] = std::string(text);
    payload["startedAtMs"] = started_at_ms;
    return payload;
}

OrderedJson capture_error_payload(std::string_view message, std::uint64_t started_at_ms) {
    OrderedJson payload = OrderedJson::object();
    payload["message"] = std::string(message);
    payload["startedAtMs"] = started_at_ms;
    return payload;
}

}  // namespace quillet
