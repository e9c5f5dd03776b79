#include "platform/linux/x11_key_injector.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "platform/linux/x11_keymap.hpp"

namespace quillet {
namespace {

std::vector<KeySym> keysyms_of(InjectedKey::Kind kind) {
    switch (kind) {
        case InjectedKey::Kind::Control:
            return {XK_Control_L, XK_Control_R};
        case InjectedKey::Kind::Alt:
            return {XK_Alt_L, XK_Alt_R};
        case InjectedKey::Kind::Shift:
            return {XK_Shift_L, XK_Shift_R};
        case InjectedKey::Kind::Meta:
            return {XK_Meta_L, XK_Meta_R};
        case InjectedKey::Kind::Super:
            return {XK_Super_L, XK_Super_R};
        case InjectedKey::Kind::Letter:
            break;
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<X11KeyInjector>> X11KeyInjector::create(const char* display_name) {
    auto display = x11::open_display(display_name);
    if (!display) return tl::unexpected(display.error());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor)) {
        return fail("le serveur X n'offre pas l'extension XTest");
    }
    return std::unique_ptr<X11KeyInjector>(new X11KeyInjector(std::move(*display)));
}

X11KeyInjector::X11KeyInjector(x11::DisplayPtr display) : display_(std::move(display)) {}
X11KeyInjector::~X11KeyInjector() = default;

Result<void> X11KeyInjector::send(std::span<const KeyEvent> events) {
    Display* display = display_.get();
    x11::ErrorTrap trap(display);
    // Resolve every key before sending anything, so a batch goes out whole or not at all.
    struct Fake {
        KeyCode code;
        bool down;
    };
    std::vector<Fake> fakes;
    for (const KeyEvent& event : events) {
        if (event.key.kind == InjectedKey::Kind::Letter) {
            const auto code = x11::keycode_for(display, static_cast<KeySym>(event.key.letter));
            if (!code) {
                return fail(std::string("aucune touche ne donne « ") + event.key.letter +
                            " » dans la disposition du clavier");
            }
            fakes.push_back({*code, event.down});
            continue;
        }
        const auto syms = keysyms_of(event.key.kind);
        const auto codes = x11::keycodes_for(display, syms);
        if (event.down) {
            // The right-hand key first: the user may still be letting go of the
            // left one, and that release must not undo our press.
            auto code = x11::keycode_for(display, syms.back());
            if (!code) code = x11::keycode_for(display, syms.front());
            if (!code) return fail("aucune touche de modification dans la disposition du clavier");
            fakes.push_back({*code, true});
        } else {
            for (const KeyCode code : codes) {
                if (x11::is_key_down(display, code)) fakes.push_back({code, false});
            }
        }
    }
    for (const Fake& fake : fakes) {
        if (!XTestFakeKeyEvent(display, fake.code, fake.down ? True : False, CurrentTime)) {
            return fail("la simulation des touches a échoué");
        }
    }
    if (const int error = trap.sync()) {
        return fail("la simulation des touches a échoué : " + x11::error_text(display, error));
    }
    return {};
}

}  // namespace quillet
