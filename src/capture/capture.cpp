#include "capture/capture.hpp"

#include <algorithm>
#include <optional>

#include "capture/payloads.hpp"
#include "capture/replace.hpp"
#include "capture/text.hpp"

namespace quillet {
namespace {

// After a slow application answers the ping, it still needs a moment to put
// the copy on the clipboard.
constexpr std::chrono::milliseconds kAfterPingGrace{200};

// The snapshot to give back after this capture. A press that comes while the
// previous capture still waits for its paste (the clipboard holding only that
// capture's copy), or while the last paste still waits to give the user's
// clipboard back, keeps the older snapshot: the user's own content, never the
// rewrite, and without handing it back early to a target still reading.
std::optional<ClipboardSnapshot> take_snapshot(const CaptureDeps& deps) {
    if (auto give_back = std::move(deps.memory.give_back)) {
        deps.memory.give_back.reset();
        if (deps.clipboard.holds_own_write()) return std::move(give_back->saved);
    }
    auto& pending = deps.memory.pending;
    if (pending && pending->saved && deps.clipboard.change_count() == pending->clipboard_count) {
        return std::move(pending->saved);
    }
    auto snapshot = deps.clipboard.snapshot();
    if (!snapshot) return std::nullopt;
    return std::move(*snapshot);
}

Result<std::string> wait_for_copy(const CaptureDeps& deps, std::uint64_t marked_count) {
    const auto copy_requested = deps.clock.monotonic();
    const bool pinged = deps.focus && deps.focus->ping();
    auto deadline = copy_requested + kCaptureTimeout;
    const auto slow_deadline = copy_requested + kCaptureSlowTimeout;
    bool waiting_for_ping = pinged;
    std::uint64_t count = marked_count;
    for (;;) {
        // Wake on the change itself; look anyway every poll interval, for
        // owners that change the text without a new announcement.
        const auto next_look = deps.clock.monotonic() + kCapturePollInterval;
        count = deps.clipboard.wait_for_change(count, std::min(next_look, slow_deadline));
        auto current = deps.clipboard.read_text();
        if (!current) return fail(std::string(kClipboardReadErrorPrefix) + current.error().message);
        if (*current != kNoSelectionMarker) {
            const std::string_view trimmed = trim_unicode_white_space(*current);
            if (!trimmed.empty()) return std::string(trimmed);
        }
        const auto now = deps.clock.monotonic();
        if (waiting_for_ping && !deps.focus->ping_pending()) {
            waiting_for_ping = false;
            deadline = std::max(deadline, now + kAfterPingGrace);
        }
        const auto limit = waiting_for_ping ? slow_deadline : std::min(deadline, slow_deadline);
        if (now >= limit) return fail(std::string(kNoSelectionMessage));
    }
}

Result<std::string> capture_after_marker(const CaptureDeps& deps, bool select_all,
                                         std::uint64_t marked_count) {
    if (select_all) {
        if (auto injected = deps.inject("Ctrl+A", 'a'); !injected) {
            return tl::unexpected(injected.error());
        }
        deps.sleeper.sleep(kSelectAllSettleDelay);
    }
    if (auto injected = deps.inject("Ctrl+C", 'c'); !injected) {
        return tl::unexpected(injected.error());
    }
    return wait_for_copy(deps, marked_count);
}

// Puts the user's clipboard back after a failed capture. Without a snapshot
// the marker must not stay: the clipboard is emptied instead.
void give_back(const CaptureDeps& deps, const std::optional<ClipboardSnapshot>& saved) {
    if (saved) {
        (void)deps.clipboard.restore(*saved);
    } else if (deps.clipboard.holds_own_write()) {
        (void)deps.clipboard.restore(ClipboardSnapshot{});
    }
}

Result<std::string> capture_text(const CaptureDeps& deps) {
    const Json option = deps.select_all_value ? deps.select_all_value() : Json();
    const bool select_all = option.is_boolean() && option.get<bool>();
    auto window = deps.focus ? deps.focus->focused_window() : std::nullopt;
    auto saved = take_snapshot(deps);
    deps.memory.pending.reset();

    if (auto marked = deps.clipboard.write_text(kNoSelectionMarker); !marked) {
        return fail(std::string(kClipboardWriteErrorPrefix) + marked.error().message);
    }
    auto captured = capture_after_marker(deps, select_all, deps.clipboard.change_count());
    if (!captured) {
        give_back(deps, saved);
        return captured;
    }
    deps.memory.pending =
        PendingCapture{std::move(window), std::move(saved), deps.clipboard.change_count()};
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
