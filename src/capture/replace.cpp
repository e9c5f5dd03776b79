#include "capture/replace.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "capture/capture.hpp"

namespace quillet {
namespace {

bool focus_moved(const ReplaceDeps& deps, const std::optional<PendingCapture>& pending) {
    if (!deps.focus || !pending || !pending->window) return false;
    const auto now = deps.focus->focused_window();
    return now && *now != *pending->window;
}

// Whether the window pasted into has had what it needs of our text.
bool target_has_it(PasteFetch fetch, const PendingGiveBack& give_back, FocusProbe* focus) {
    switch (fetch) {
        case PasteFetch::ByTarget:
            return true;
        case PasteFetch::Unrecognised:
            // A clipboard manager fetches at once: only a target that has
            // handled Ctrl+V has asked for its copy.
            return give_back.pinged && focus && !focus->ping_pending();
        case PasteFetch::Pending:
            break;
    }
    return false;
}

Result<void> paste(const ReplaceDeps& deps, std::string_view text,
                   std::optional<PendingCapture>& pending) {
    if (auto written = deps.clipboard.write_text(text); !written) {
        return fail(std::string(kClipboardWriteErrorPrefix) + written.error().message);
    }
    if (focus_moved(deps, pending)) return fail(std::string(kWindowChangedMessage));
    if (auto pasted = deps.inject("Ctrl+V", 'v'); !pasted) return pasted;
    const auto pasted_at = deps.clock.monotonic();
    const auto settled = pasted_at + kPasteSettleDelay;
    // Until then a new press would take the clipboard from under the paste.
    deps.memory.paste_done = settled;
    const bool give_back = pending && pending->saved;
    std::optional<std::string> target = pending ? pending->window : std::nullopt;
    const bool pinged = give_back && deps.focus && deps.focus->ping();
    (void)deps.clipboard.wait_until_fetched(
        target, pasted_at + (give_back ? kPasteFetchTimeout : kPasteSettleDelay));
    if (give_back) {
        deps.memory.give_back = PendingGiveBack{std::move(*pending->saved),
                                                std::move(target),
                                                settled,
                                                pasted_at + kGiveBackBound,
                                                pinged,
                                                ++deps.memory.give_backs};
        (void)settle_give_back(deps.clipboard, deps.clock, deps.focus, deps.memory);
    }
    return {};
}

}  // namespace

Result<void> run_replace(const ReplaceDeps& deps, std::string_view text) {
    auto pending = std::move(deps.memory.pending);
    deps.memory.pending.reset();
    auto result = paste(deps, text, pending);
    deps.memory.paste_done = std::max(deps.memory.paste_done, deps.clock.monotonic());
    return result;
}

std::optional<SteadyTime> settle_give_back(Clipboard& clipboard, Clock& clock, FocusProbe* focus,
                                           CaptureMemory& memory) {
    if (!memory.give_back) return std::nullopt;
    const auto now = clock.monotonic();
    auto& waiting = *memory.give_back;
    if (now < waiting.settled) return waiting.settled;
    // Someone put something else there: that stays.
    if (!clipboard.holds_own_write()) {
        memory.give_back.reset();
        return std::nullopt;
    }
    const auto fetch = clipboard.wait_until_fetched(waiting.target, now);
    if (!target_has_it(fetch, waiting, focus) && now < waiting.latest) {
        return std::min(now + kGiveBackPollInterval, waiting.latest);
    }
    auto saved = std::move(waiting.saved);
    memory.give_back.reset();
    (void)clipboard.restore(saved);
    return std::nullopt;
}

}  // namespace quillet
