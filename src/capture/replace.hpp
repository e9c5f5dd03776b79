#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "capture/capture_memory.hpp"
#include "capture/clipboard.hpp"
#include "capture/clock.hpp"
#include "capture/focus.hpp"
#include "core/result.hpp"

namespace quillet {

inline constexpr std::chrono::milliseconds kPasteSettleDelay{150};
// How long the user's clipboard waits for the application to fetch the paste.
inline constexpr std::chrono::milliseconds kPasteFetchTimeout{1000};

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
// selection: clipboard write, Ctrl+V, then returns as soon as the application
// has fetched the text (at most 1 s; at most 150 ms when there is no clipboard
// to give back). The user's clipboard from before the capture is not given
// back yet: it waits in `memory.give_back` until 150 ms after Ctrl+V (see
// finish_paste), and presses before then are dropped (`memory.paste_done`).
// When the focus has left the window the text was captured from, nothing is
// pasted: the text stays on the clipboard and the answer is
// kWindowChangedMessage. Errors are complete French messages; the clipboard
// keeps `text` when the paste fails, so the user can paste by hand.
// Never touches windows or focus. Main thread; blocks it until the fetch.
Result<void> run_replace(const ReplaceDeps& deps, std::string_view text);

// Gives the user's clipboard back after a paste, unless someone put something
// else there since; first sleeps until the paste has settled when called
// early. Nothing to do when no give-back waits. Main thread: from a timer set
// for `memory.give_back->due`, and before any new capture.
void finish_paste(Clipboard& clipboard, Clock& clock, Sleeper& sleeper, CaptureMemory& memory);

}  // namespace quillet
