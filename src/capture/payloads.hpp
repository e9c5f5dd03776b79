#pragma once

#include <cstdint>
#include <string_view>

#include "capture/capture_error.hpp"
#include "core/json.hpp"

namespace quillet {

inline constexpr std::string_view kRewriteRequestEvent = "rewrite-request";
inline constexpr std::string_view kCaptureErrorEvent = "rewrite-capture-error";

// {"text":…,"startedAtMs":…}, members in that order.
OrderedJson rewrite_request_payload(std::string_view text, std::uint64_t started_at_ms);

// {"message":…,"code":…,"startedAtMs":…}, members in that order.
OrderedJson capture_error_payload(std::string_view message, CaptureErrorCode code,
                                  std::uint64_t started_at_ms);

}  // namespace quillet
