#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "capture/clipboard.hpp"
#include "capture/clock.hpp"
#include "core/result.hpp"

namespace quillet {

inline constexpr std::chrono::milliseconds kPasteSettleDelay{150};

struct ReplaceDeps {
    Clipboard& clipboard;
    Sleeper& sleeper;
    // Sends Ctrl+letter; the error is the final message (inject_on_main_thread).
    std::function<Result<void>(const char* label, char letter)> inject;
};

// Pastes `text` (unchanged, empty allowed) over the focused application's
// selection: clipboard write, Ctrl+V, then a 150 ms pause before answering.
// Errors are complete French messages. The clipboard keeps `text` when the
// paste fails, so the user can paste by hand. Never touches windows or focus.
// Main thread; blocks it for the whole paste.
Result<void> run_replace(const ReplaceDeps& deps, std::string_view text);

}  // namespace quillet
