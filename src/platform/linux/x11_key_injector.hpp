#pragma once

#include <memory>

#include "capture/key_injector.hpp"
#include "core/result.hpp"
#include "platform/linux/x11_display.hpp"

namespace quillet {

// Key events through the XTest extension, on a connection of its own. Key
// codes come from the layout in force at each call. Releasing a modifier
// releases every key of it that is down (left and right); pressing one uses
// its right-hand key (the left one when the layout has no right one), so a
// late release of the key the user holds does not cancel it.
class X11KeyInjector final : public KeyInjector {
public:
    // Fails when the server has no XTest extension.
    static Result<std::unique_ptr<X11KeyInjector>> create(const char* display_name = nullptr);
    ~X11KeyInjector() override;

    Result<void> send(std::span<const KeyEvent> events) override;

private:
    explicit X11KeyInjector(x11::DisplayPtr display);
    x11::DisplayPtr display_;
};

}  // namespace quillet
