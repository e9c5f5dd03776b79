#include "capture/capture.hpp"

#include <optional>

#include "capture/payloads.hpp"
#include "capture/text.hpp"

namespace quillet {
namespace {

Result<std::string> capture_after_marker(const CaptureDeps& deps, bool select_all) {
    if (select_all) {
        if (auto injected = deps.inject("Ctrl+A", 'a'); !injected) {
            return tl::unexpected(injected.error());
        }
        deps.sleeper.sleep(kSelectAllSettleDelay);
    }
    if (auto injected = deps.inject("Ctrl+C", 'c'); !injected) {
        return tl::unexpected(injected.error());
    }
    const auto deadline = deps.clock.monotonic() + kCaptureTimeout;
    for (;;) {
        deps.sleeper.sleep(kCapturePollInterval);
        auto current = deps.clipboard.read_text();
        if (!current) return fail(std::string(kClipboardReadErrorPrefix) + current.error().message);
        if (*current != kNoSelectionMarker) {
            const std::string_view trimmed = trim_unicode_white_space(*current);
            if (!trimmed.empty()) return std::string(trimmed);
        }
        if (deps.clock.monotonic() >= deadline) return fail(std::string(kNoSelectionMessage));
    }
}

Result<std::string> capture_text(const CaptureDeps& deps) {
    const Json option = deps.select_all_value ? deps.select_all_value() : Json();
    const bool select_all = option.is_boolean() && option.get<bool>();

    std::optional<std::string> saved;
    if (auto before = deps.clipboard.read_text()) saved = std::move(*before);

    if (auto marked = deps.clipboard.write_text(kNoSelectionMarker); !marked) {
        return fail(std::string(kClipboardWriteErrorPrefix) + marked.error().message);
    }
    auto captured = capture_after_marker(deps, select_all);
    if (!captured && saved) (void)deps.clipboard.write_text(*saved);
    return captured;
}

}  // namespace

CaptureOutcome run_capture(const CaptureDeps& deps) {
    CaptureOutcome outcome;
    outcome.started_at_ms = deps.clock.wall_ms();
    outcome.text = capture_text(deps);
    if (outcome.text) {
        deps.emit(kRewriteRequestEvent,
                  rewrite_request_payload(*outcome.text, outcome.started_at_ms));
    } else {
        deps.emit(kCaptureErrorEvent,
                  capture_error_payload(outcome.text.error().message, outcome.started_at_ms));
    }
    return outcome;
}

}  // namespace quillet
