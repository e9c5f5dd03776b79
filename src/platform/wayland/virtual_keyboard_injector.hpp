#pragma once

#include <memory>

#include "capture/key_injector.hpp"
#include "core/result.hpp"

namespace quillet {

// Key strokes through the compositor's virtual-keyboard interface (wlroots
// compositors). One virtual keyboard is created at start and kept for the
// program's life: a keyboard that appears on the seat only with its first key
// loses that key in applications that bind it late, so a harmless Shift is
// sent at creation. Its keymap is a complete US layout, so that Ctrl+A, C and
// V are the letters' own keys whatever the user's layout, and no letter sits
// on the keymap's highest code (where GTK 3 never matches a shortcut).
//
// Its modifier state is its own: a Ctrl or Alt the user still holds on the
// real keyboard does not reach the application with our keys on compositors
// that keep the state per keyboard (sway).
class VirtualKeyboardInjector final : public KeyInjector {
public:
    // Fails when the compositor offers no virtual-keyboard manager or seat.
    static Result<std::unique_ptr<VirtualKeyboardInjector>> create();
    ~VirtualKeyboardInjector() override;

    Result<void> send(std::span<const KeyEvent> events) override;

    struct State;

private:
    explicit VirtualKeyboardInjector(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quillet
