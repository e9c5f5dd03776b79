// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "platform/linux/x11_key_injector.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "capture/ctrl_shortcut.hpp"
#include "x_helpers.hpp"

namespace quillet::testing {
namespace {

// A focused window of a client of its own that records the keys it gets.
class Recorder {
public:
    Recorder() : display_(open_test_display()) {
        window_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 200, 0, 0, 0);
        XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | ExposureMask);
        XMapRaised(display_, window_);
        XSync(display_, False);
        XEvent event;
        XWindowEvent(display_, window_, ExposureMask, &event);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    ~Recorder() { XCloseDisplay(display_); }

    // "down Control_L 0x0", "down c 0x4", ... for the keys received so far.
    std::vector<std::string> keys() {
        std::vector<std::string> seen;
        XSync(display_, False);
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            const KeySym sym = XLookupKeysym(&event.xkey, 0);
            char state[16];
            snprintf(state, sizeof state, "0x%x",
                     event.xkey.state & (ControlMask | Mod1Mask | ShiftMask));
            seen.push_back(std::string(event.type == KeyPress ? "down " : "up ") +
                           XKeysymToString(sym) + " " + state + " " +
                           std::to_string(event.xkey.keycode));
        }
        return seen;
    }

private:
    Display* display_;
    Window window_ = None;
};

std::string without_keycode(const std::string& key) { return key.substr(0, key.rfind(' ')); }

TEST(X11KeyInjector, CtrlLetterReachesTheFocusedWindowAloneWhileShortcutKeysAreHeld) {
    auto injector = X11KeyInjector::create();
    ASSERT_TRUE(injector);
    Recorder recorder;
    run("xdotool keydown ctrl+alt");
    (void)recorder.keys();
    ASSERT_TRUE(simulate_ctrl_shortcut(**injector, 'c'));
    std::vector<std::string> got;
    for (const auto& key : recorder.keys()) got.push_back(without_keycode(key));
    // Control and Alt come up first (a release carries the state before it);
    // then Control+C alone, with no Alt in the state.
    const std::vector<std::string> expected{
        "up Control_L 0xc", "up Alt_L 0x8", "down Control_R 0x0",
        "down c 0x4",       "up c 0x4",     "up Control_R 0x4",
    };
    EXPECT_EQ(got, expected);
    run("xdotool keyup ctrl+alt");
}

TEST(X11KeyInjector, TheUsersLateReleaseOfControlDoesNotCancelOurs) {
    auto injector = X11KeyInjector::create();
    ASSERT_TRUE(injector);
    Recorder recorder;
    run("xdotool keydown ctrl");
    // Control down as the stroke sends it, then the user lets go of the key
    // they held, then the letter.
    const KeyEvent control{InjectedKey::control(), true};
    ASSERT_TRUE((*injector)->send(std::span(&control, 1)));
    run("xdotool keyup ctrl");
    const KeyEvent letter[] = {{InjectedKey::of_letter('c'), true},
                               {InjectedKey::of_letter('c'), false}};
    ASSERT_TRUE((*injector)->send(letter));
    const KeyEvent release{InjectedKey::control(), false};
    ASSERT_TRUE((*injector)->send(std::span(&release, 1)));
    std::vector<std::string> got;
    for (const auto& key : recorder.keys()) got.push_back(without_keycode(key));
    EXPECT_NE(std::find(got.begin(), got.end(), "down c 0x4"), got.end());
}

TEST(X11KeyInjector, LettersFollowTheLayoutInForce) {
    auto injector = X11KeyInjector::create();
    ASSERT_TRUE(injector);
    struct Case {
        const char* layout;
        char letter;
        int keycode;  // the key that layout labels with the letter
    };
    const Case cases[] = {{"us", 'a', 38}, {"fr", 'a', 24}, {"fr", 'q', 38}, {"de", 'y', 52}};
    for (const auto& c : cases) {
        run(std::string("setxkbmap ") + c.layout);
        Recorder recorder;
        ASSERT_TRUE(simulate_ctrl_shortcut(**injector, c.letter));
        const std::string down =
            std::string("down ") + c.letter + " 0x4 " + std::to_string(c.keycode);
        const auto keys = recorder.keys();
        EXPECT_NE(std::find(keys.begin(), keys.end(), down), keys.end())
            << c.layout << " " << c.letter;
    }
    run("setxkbmap us");
}

}  // namespace
}  // namespace quillet::testing
