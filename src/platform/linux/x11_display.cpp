#include "platform/linux/x11_display.hpp"

#include <map>
#include <mutex>

namespace quillet::x11 {
namespace {

using Handler = int (*)(Display*, XErrorEvent*);

struct Traps {
    std::mutex mutex;
    std::map<Display*, int> first_error;  // per trapped connection
    Handler previous = nullptr;
};

Traps& traps() {
    static Traps instance;
    return instance;
}

int on_error(Display* display, XErrorEvent* event) {
    Handler previous = nullptr;
    {
        std::lock_guard lock(traps().mutex);
        if (auto it = traps().first_error.find(display); it != traps().first_error.end()) {
            if (it->second == 0) it->second = event->error_code;
            return 0;
        }
        previous = traps().previous;
    }
    return previous ? previous(display, event) : 0;
}

// Puts our handler first, chaining to whatever was there (GTK installs its own
// at start-up without chaining, so this is done again for each trap).
void install_handler() {
    const Handler before = XSetErrorHandler(on_error);
    if (before != on_error) {
        std::lock_guard lock(traps().mutex);
        traps().previous = before;
    }
}

}  // namespace

Result<DisplayPtr> open_display(const char* name) {
    // Some servers drop a connection during its set-up right after another
    // client closed; a second try goes through.
    constexpr int kAttempts = 4;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (DisplayPtr display(XOpenDisplay(name)); display) return display;
    }
    return fail("impossible d'ouvrir la connexion au serveur X");
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
    {
        std::lock_guard lock(traps().mutex);
        traps().first_error[display] = 0;
    }
    install_handler();
}

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);
    std::lock_guard lock(traps().mutex);
    traps().first_error.erase(display_);
}

int ErrorTrap::sync() {
    XSync(display_, False);
    return take();
}

int ErrorTrap::take() {
    std::lock_guard lock(traps().mutex);
    int& code = traps().first_error[display_];
    const int first = code;
    code = 0;
    return first;
}

std::string error_text(Display* display, int code) {
    char text[128] = {};
    XGetErrorText(display, code, text, sizeof text);
    return std::string(text) + " (code " + std::to_string(code) + ")";
}

}  // namespace quillet::x11
