#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "capture/clipboard.hpp"
#include "capture/clock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace quillet {

inline constexpr std::string_view kNoSelectionMarker = "__QUILLET_NO_SELECTION__";
inline constexpr std::chrono::milliseconds kSelectAllSettleDelay{40};
inline constexpr std::chrono::milliseconds kCapturePollInterval{40};
inline constexpr std::chrono::milliseconds kCaptureTimeout{500};

inline constexpr std::string_view kClipboardWriteErrorPrefix =
    "Impossible d'écrire dans le presse-papier : ";
inline constexpr std::string_view kClipboardReadErrorPrefix = "Permission presse-papier refusée : ";
inline constexpr std::string_view kNoSelectionMessage = "Aucun texte sélectionné.";

// What one capture works with. `inject` sends Ctrl+letter and returns the
// final error message on failure (inject_on_main_thread). `select_all_value`
// gives the stored `selectAllBeforeRewrite` value (null when missing or the
// store cannot be read). `emit` hands one event to the page.
struct CaptureDeps {
    Clipboard& clipboard;
    Clock& clock;
    Sleeper& sleeper;
    std::function<Result<void>(const char* label, char letter)> inject;
    std::function<Json()> select_all_value;
    std::function<void(std::string_view event, const OrderedJson& payload)> emit;
};

struct CaptureOutcome {
    Result<std::string> text;  // the trimmed selection, or the error message
    std::uint64_t started_at_ms = 0;
};

// One capture for one press, on the main thread: saves the clipboard, writes
// the marker, sends Ctrl+A (when the stored option is JSON true) and Ctrl+C,
// polls the clipboard every 40 ms until 500 ms after the copy request, puts
// the saved text back on failure, and emits exactly one event:
// rewrite-request {text, startedAtMs} or rewrite-capture-error {message,
// startedAtMs}. Blocks the calling thread for the whole capture.
CaptureOutcome run_capture(const CaptureDeps& deps);

}  // namespace quillet
