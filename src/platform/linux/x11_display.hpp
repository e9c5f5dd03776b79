#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "core/result.hpp"

namespace quillet::x11 {

struct DisplayCloser {
    void operator()(Display* display) const {
        if (display) XCloseDisplay(display);
    }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A connection of our own to the X server named by $DISPLAY (or `name`).
// Each backend thread gets its own; libX11 >= 1.8 is thread-safe anyway.
Result<DisplayPtr> open_display(const char* name = nullptr);

// Collects the X errors of one connection instead of letting the process-wide
// handler see them (the default handler ends the process; GTK's ignores
// connections it did not open). Errors of other connections go on to the
// handler that was installed before. While a trap lives, its connection's
// errors are kept; sync() waits for the server and returns the first one.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // XSync, then the first error code seen since the last call (0: none).
    int sync();
    // The first error code seen since the last call, without a round trip.
    int take();

private:
    Display* display_;
};

// "BadAccess (code 10)" and the like.
std::string error_text(Display* display, int code);

}  // namespace quillet::x11
