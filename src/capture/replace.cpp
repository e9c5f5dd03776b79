#include "capture/replace.hpp"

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

Result<void> paste(const ReplaceDeps& deps, std::string_view text,
                   std::optional<PendingCapture>& pending) {
    if (auto written = deps.clipboard.write_text(text); !written) {
        return fail(std::string(kClipboardWriteErrorPrefix) + written.error().message);
    }
    if (focus_moved(deps, pending)) return fail(std::string(kWindowChangedMessage));
    if (auto pasted = deps.inject("Ctrl+V", 'v'); !pasted) return pasted;
    const auto pasted_at = deps.clock.monotonic();
    const bool give_back = pending && pending->saved;
    if (give_back) (void)deps.clipboard.wait_until_fetched(pasted_at + kPasteFetchTimeout);
    const auto settled = pasted_at + kPasteSettleDelay;
    if (const auto now = deps.clock.monotonic(); now < settled) {
        deps.sleeper.sleep(std::chrono::ceil<std::chrono::milliseconds>(settled - now));
    }
    // The user's clipboard comes back unless someone put something else there.
    if (give_back && deps.clipboard.holds_own_write())
        (void)deps.clipboard.restore(*pending->saved);
    return {};
}

}  // namespace

Result<void> run_replace(const ReplaceDeps& deps, std::string_view text) {
    auto pending = std::move(deps.memory.pending);
    deps.memory.pending.reset();
    auto result = paste(deps, text, pending);
    deps.memory.paste_done = deps.clock.monotonic();
    return result;
}

}  // namespace quillet
