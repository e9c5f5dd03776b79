#pragma once

#include <string>

#include "capture/key_injector.hpp"
#include "core/result.hpp"

namespace quillet {

class MainLoop;

// One Ctrl+letter stroke: the lower-case letter and its label ("Ctrl+C").
struct CtrlShortcut {
    char letter;
    const char* label;
};
inline constexpr CtrlShortcut kCtrlA{'a', "Ctrl+A"};
inline constexpr CtrlShortcut kCtrlC{'c', "Ctrl+C"};
inline constexpr CtrlShortcut kCtrlV{'v', "Ctrl+V"};

// Sends Ctrl+`letter` to the focused application: first releases Control,
// Alt, Shift, Meta and Super (one batch each, failures ignored, so keys the
// user still holds from the global shortcut do not combine), then Control
// down, the letter down and up, Control up. When a step fails, Control is
// released before the failure is returned. Main thread only.
Result<void> simulate_ctrl_shortcut(KeyInjector& injector, char letter);

// Runs simulate_ctrl_shortcut on the main thread through `loop` and waits for
// its result (at once when the caller is the main thread). The error is the
// final message: "Impossible de simuler <label> : <injector's text>", the
// shell's own text when the job cannot be handed over, or "receiving on a
// closed channel" when the job is dropped unrun.
Result<void> inject_on_main_thread(MainLoop& loop, KeyInjector& injector, const char* label,
                                   char letter);

}  // namespace quillet
