#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "capture/capture_memory.hpp"
#include "capture/clipboard.hpp"
#include "capture/clock.hpp"
#include "capture/focus.hpp"
#include "core/result.hpp"

namespace quillet {

inline constexpr std::chrono::milliseconds kPasteSettleDelay{150};
// How long the paste waits for the application to fetch the text before it
// answers.
inline constexpr std::chrono::milliseconds kPasteFetchTimeout{1000};
// The user's clipboard comes back at the latest this long after Ctrl+V, when
// the target's fetch cannot be told or never comes.
inline constexpr std::chrono::milliseconds kGiveBackBound{3000};
// How often a waiting give-back looks again.
inline constexpr std::chrono::milliseconds kGiveBackPollInterval{50};

inline constexpr std::string_view kWindowChangedMessage =
    "Le texte réécrit est dans le presse-papiers : la fenêtre a changé.";

struct ReplaceDeps {
    Clipboard& clipboard;
    Clock& clock;
    Sleeper& sleeper;
    FocusProbe* focus;  // may be null
    CaptureMemory& memory;
    // Sends Ctrl+letter; the error is the final message (inject_on_main_thread).
    std::function<Result<void>(const char* label, char letter)> inject;
};

// Pastes `text` (unchanged, empty allowed) over the focused application's
// selection: clipboard write, Ctrl+V, a ping of the target, then returns as
// soon as the application has fetched the text (at most 1 s; at most 150 ms
// when there is no clipboard to give back). Presses until 150 ms after Ctrl+V
// are dropped (`memory.paste_done`). The user's clipboard from before the
// capture waits in `memory.give_back` (see settle_give_back). When the focus
// has left the window the text was captured from, nothing is pasted: the
// text stays on the clipboard and the answer is kWindowChangedMessage. Errors
// are complete French messages; the clipboard keeps `text` when the paste
// fails, so the user can paste by hand. Never touches windows or focus. Main
// thread; blocks it until the fetch.
Result<void> run_replace(const ReplaceDeps& deps, std::string_view text);

// Gives the user's clipboard back once the window pasted into has the
// rewrite, never before 150 ms after Ctrl+V:
// - where the clipboard names the fetcher, once the target itself fetched;
// - where it cannot, once someone fetched and the target answered the ping
//   sent after Ctrl+V (it has handled the keys);
// - otherwise kGiveBackBound after Ctrl+V.
// Nothing is given back when someone else has put something on the clipboard
// since. Returns when to look again, or nothing once no give-back waits.
// Main thread, from a timer; never blocks.
std::optional<SteadyTime> settle_give_back(Clipboard& clipboard, Clock& clock, FocusProbe* focus,
                                           CaptureMemory& memory);

}  // namespace quillet
