#pragma once

#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace quillet {

// Copying, comparing or dumping a JSON value recurses once per level, so a
// deep enough document (40,000 nested arrays fit in 80 KB) overflows the stack.
// Text from outside is parsed with this bound instead.
inline constexpr int kMaxJsonDepth = 256;

template <class J>
struct DepthLimitedJson {
    J value;                // discarded when the text is not JSON
    bool too_deep = false;  // containers nested deeper were left out of `value`
};

// Parses `text` (no exceptions) without ever building a container nested more
// than `max_depth` levels deep: deeper ones are dropped as they start, so no
// deep value exists even for a moment, and `too_deep` says so.
template <class J>
DepthLimitedJson<J> parse_json_depth_limited(std::string_view text, int max_depth = kMaxJsonDepth) {
    bool too_deep = false;
    auto limit = [&too_deep, max_depth](int depth, typename J::parse_event_t event, J&) {
        const bool opens =
            event == J::parse_event_t::object_start || event == J::parse_event_t::array_start;
        // `depth` counts the containers already open around this one.
        if (opens && depth >= max_depth) {
            too_deep = true;
            return false;
        }
        return true;
    };
    J value = J::parse(text, limit, /*allow_exceptions=*/false);
    return {std::move(value), too_deep};
}

}  // namespace quillet
