#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/clipboard.hpp"

namespace quillet {

// What a successful capture leaves for the paste that follows it: the window
// the text came from and the user's clipboard as it was before the press.
struct PendingCapture {
    std::optional<std::string> window;
    std::optional<ClipboardSnapshot> saved;  // nothing: it could not be read
    std::uint64_t clipboard_count = 0;       // the clipboard's count once the copy arrived
};

// The user's clipboard, to give back once the window pasted into has the
// rewrite.
struct PendingGiveBack {
    ClipboardSnapshot saved;
    std::optional<std::string> target;  // the window pasted into
    SteadyTime settled{};               // never before this
    SteadyTime latest{};                // at the latest, fetched or not
    bool pinged = false;                // the target was asked to answer once it has handled Ctrl+V
    std::uint64_t serial = 0;
};

// The capture's memory between a press and its paste. Main thread.
struct CaptureMemory {
    std::optional<PendingCapture> pending;
    std::optional<PendingGiveBack> give_back;
    std::uint64_t give_backs = 0;  // serial of the last give-back
    // Presses seen before this moment came during a paste and are dropped.
    SteadyTime paste_done{};
};

}  // namespace quillet
