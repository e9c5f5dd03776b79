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
    (void)deps.clipboard.wait_until_fetched(
        pending ? pending->window : std::nullopt,
        pasted_at + (give_back ? kPasteFetchTimeout : kPasteSettleDelay));
    if (give_back) deps.memory.give_back = PendingGiveBack{std::move(*pending->saved), settled};
    if (deps.clock.monotonic() >= settled) {
        finish_paste(deps.clipboard, deps.clock, deps.sleeper, deps.memory);
    }
    return {};
}

}  // namespace

Result<void> run_replace(const ReplaceDeps& deps, std::string_view text) {
    finish_paste(deps.clipboard, deps.clock, deps.sleeper, deps.memory);
    auto pending = std::move(deps.memory.pending);
    deps.memory.pending.reset();
    auto result = paste(deps, text, pending);
    deps.memory.paste_done = std::max(deps.memory.paste_done, deps.clock.monotonic());
    return result;
}

void finish_paste(Clipboard& clipboard, Clock& clock, Sleeper& sleeper, CaptureMemory& memory) {
    if (!memory.give_back) return;
    if (const auto now = clock.monotonic(); now < memory.give_back->due) {
        sleeper.sleep(std::chrono::ceil<std::chrono::milliseconds>(memory.give_back->due - now));
    }
    auto give_back = std::move(*memory.give_back);
    memory.give_back.reset();
    // The user's clipboard comes back unless someone put something else there.
    if (clipboard.holds_own_write()) (void)clipboard.restore(give_back.saved);
}

}  // namespace quillet
