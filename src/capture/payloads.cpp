#include "capture/payloads.hpp"

#include <string>

namespace quillet {

OrderedJson rewrite_request_payload(std::string_view text, std::uint64_t started_at_ms) {
    OrderedJson payload = OrderedJson::object();
    payload["text"] = std::string(text);
    payload["startedAtMs"] = started_at_ms;
    return payload;
}

OrderedJson capture_error_payload(std::string_view message, CaptureErrorCode code,
                                  std::uint64_t started_at_ms) {
    OrderedJson payload = OrderedJson::object();
    payload["message"] = std::string(message);
    payload["code"] = std::string(capture_error_name(code));
    payload["startedAtMs"] = started_at_ms;
    return payload;
}

}  // namespace quillet
