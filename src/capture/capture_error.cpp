#include "capture/capture_error.hpp"

#include <array>
#include <utility>

namespace quillet {
namespace {

constexpr std::array kNames = {
#define QUILLET_CAPTURE_ERROR_ENTRY(name, text) \
    std::pair{CaptureErrorCode::name, std::string_view(text)},
    QUILLET_CAPTURE_ERROR_CODES(QUILLET_CAPTURE_ERROR_ENTRY)
#undef QUILLET_CAPTURE_ERROR_ENTRY
};

}  // namespace

std::string_view capture_error_name(CaptureErrorCode code) {
    for (const auto& [value, name] : kNames)
        if (value == code) return name;
    return {};
}

std::optional<CaptureErrorCode> capture_error_code(std::string_view name) {
    for (const auto& [value, known] : kNames)
        if (known == name && !name.empty()) return value;
    return std::nullopt;
}

}  // namespace quillet
