#include "app/env_key.hpp"

#include <string_view>

#include "app/environment.hpp"
#include "capture/text.hpp"

namespace quillet {

std::optional<std::string> openai_key_from_env(const char* raw) {
    if (raw == nullptr) return std::nullopt;
    const std::string_view value(raw);
    if (sanitize_utf8(value) != value) return std::nullopt;
    const auto trimmed = trim_unicode_white_space(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> read_openai_env_key() {
    const auto raw = read_environment_variable("OPENAI_API_KEY");
    return openai_key_from_env(raw ? raw->c_str() : nullptr);
}

}  // namespace quillet
