#pragma once

#include <memory>

#include "capture/key_injector.hpp"
#include "core/result.hpp"

namespace quillet {

// Key strokes through KWin's fake-input interface. KWin offers it only to a
// program whose installed desktop file names it in X-KDE-Wayland-Interfaces
// (quillet's does); then no dialog is shown. Keys are evdev codes read in
// KWin's keymap: each letter is sent on the key that types it in the user's
// layout, taken from the seat's keyboard (a US layout when none is sent).
//
// KWin merges the modifiers of every keyboard: a release of a modifier lifts
// it also where the user still holds it, so that keys sent after it arrive
// without it.
class FakeInputInjector final : public KeyInjector {
public:
    // Fails when KWin does not offer the interface (not granted, or not KWin)
    // or offers a version without keyboard keys.
    static Result<std::unique_ptr<FakeInputInjector>> create();
    ~FakeInputInjector() override;

    Result<void> send(std::span<const KeyEvent> events) override;

    struct State;

private:
    explicit FakeInputInjector(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quillet
