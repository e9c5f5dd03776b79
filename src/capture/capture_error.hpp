#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillet {

// Why a capture failed, as the page receives it in `code` beside the message
// (each one's meaning: ARCHITECTURE.md, "Why a capture failed"). The names are
// stable: the page keys its texts on them. Adding one is this one line and one
// in ui/rewrite/captureErrors.ts (with its texts).
#define QUILLET_CAPTURE_ERROR_CODES(X)          \
    X(NoSelection, "no_selection")              \
    X(ClipboardMissing, "clipboard_missing")    \
    X(KeysMissing, "keys_missing")              \
    X(PermissionRefused, "permission_refused")  \
    X(PermissionPending, "permission_pending")  \
    X(ClipboardTooLarge, "clipboard_too_large") \
    X(ClipboardNotText, "clipboard_not_text")   \
    X(ClipboardFailed, "clipboard_failed")      \
    X(KeysFailed, "keys_failed")                \
    X(TargetElevated, "target_elevated")        \
    X(TargetConsole, "target_console")

enum class CaptureErrorCode {
#define QUILLET_CAPTURE_ERROR_ENUM(name, text) name,
    QUILLET_CAPTURE_ERROR_CODES(QUILLET_CAPTURE_ERROR_ENUM)
#undef QUILLET_CAPTURE_ERROR_ENUM
};

std::string_view capture_error_name(CaptureErrorCode code);

// The code named `name`; none for an empty or unknown name.
std::optional<CaptureErrorCode> capture_error_code(std::string_view name);

// A failure that tells the capture why, for the backends.
inline tl::unexpected<Error> fail(std::string message, CaptureErrorCode code) {
    return fail(std::move(message), std::string(capture_error_name(code)));
}

}  // namespace quillet
