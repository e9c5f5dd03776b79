#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "capture/capture_memory.hpp"
#include "capture/clipboard.hpp"
#include "capture/clock.hpp"
#include "capture/focus.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace quillet {

inline constexpr std::string_view kNoSelectionMarker = "__QUILLET_NO_SELECTION__";
inline constexpr std::chrono::milliseconds kSelectAllSettleDelay{40};
inline constexpr std::chrono::milliseconds kCapturePollInterval{40};
inline constexpr std::chrono::milliseconds kCaptureTimeout{500};
// How long a capture waits for an application that has not yet handled the
// copy keys (a loaded machine).
inline constexpr std::chrono::milliseconds kCaptureSlowTimeout{2000};

inline constexpr std::string_view kClipboardWriteErrorPrefix =
    "Impossible d'écrire dans le presse-papier : ";
inline constexpr std::string_view kClipboardReadErrorPrefix = "Permission presse-papier refusée : ";
inline constexpr std::string_view kNoSelectionMessage = "Aucun texte sélectionné.";
// The focused window refuses our keys, or Ctrl+C would stop its command; the
// page tells them apart by these texts.
inline constexpr std::string_view kElevatedWindowMessage =
    "Fenêtre d'administrateur : quillet ne peut pas y envoyer de touches.";
inline constexpr std::string_view kConsoleWindowMessage =
    "Console : Ctrl+C y interromprait la commande en cours, rien n'a été copié.";

// What one capture works with. `inject` sends Ctrl+letter and returns the
// final error message on failure (inject_on_main_thread). `select_all_value`
// gives the stored `selectAllBeforeRewrite` value (null when missing or the
// store cannot be read). `emit` hands one event to the page. `focus` may be
// null (no way to tell the focused window). `memory` keeps what the paste
// needs.
struct CaptureDeps {
    Clipboard& clipboard;
    Clock& clock;
    Sleeper& sleeper;
    FocusProbe* focus;
    CaptureMemory& memory;
    std::function<Result<void>(const char* label, char letter)> inject;
    std::function<Json()> select_all_value;
    std::function<void(std::string_view event, const OrderedJson& payload)> emit;
};

struct CaptureOutcome {
    Result<std::string> text;  // the trimmed selection, or the error message
    std::uint64_t started_at_ms = 0;
};

// One capture for one press, on the main thread: refuses a focused window
// with a key barrier before touching anything, keeps a snapshot of the
// whole clipboard, writes the marker, sends Ctrl+A (when the stored option is
// JSON true) and Ctrl+C, waits for the clipboard to change (500 ms after the
// copy request, up to 2 s while the application has not handled the keys),
// and emits exactly one event: rewrite-request {text, startedAtMs} or
// rewrite-capture-error {message, code, startedAtMs} (code: capture_error.hpp).
// On failure the clipboard gets its snapshot back; on success the snapshot and
// the focused window wait in `memory` for the paste. Blocks the calling thread for the whole
// capture.
CaptureOutcome run_capture(const CaptureDeps& deps);

}  // namespace quillet
