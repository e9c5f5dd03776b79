// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "platform/linux/x11_global_shortcuts.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/shell.hpp"
#include "x_helpers.hpp"

namespace quillet::testing {
namespace {

// A shell whose "main thread" is the test's thread: jobs wait in a queue
// until the test runs them.
class QueueShell final : public Shell {
public:
    Result<void> run_on_main(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        changed_.notify_all();
        return {};
    }
    void emit(std::string_view, const OrderedJson&) override {}
    Result<void> run(std::function<Result<void>()>) override { return {}; }
    void quit() override {}

    // Runs the queued jobs for `duration`.
    void pump(std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        std::unique_lock lock(mutex_);
        while (std::chrono::steady_clock::now() < until) {
            changed_.wait_until(lock, until, [this] { return !jobs_.empty(); });
            while (!jobs_.empty()) {
                auto job = std::move(jobs_.front());
                jobs_.pop_front();
                lock.unlock();
                job();
                lock.lock();
            }
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
};

struct Seen {
    std::mutex mutex;
    std::vector<std::string> events;  // "pressed main" / "released other"
    void add(const ShortcutEvent& event, std::thread::id main) {
        std::lock_guard lock(mutex);
        events.push_back(
            std::string(event.state == ShortcutState::Pressed ? "pressed" : "released") +
            (std::this_thread::get_id() == main ? " main" : " other"));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

constexpr Shortcut kCtrlAltE{kModControl | kModAlt, PhysicalKey::KeyE};

TEST(X11GlobalShortcuts, PressesReachTheMainThreadOncePerPress) {
    QueueShell shell;
    auto shortcuts = X11GlobalShortcuts::create(shell);
    ASSERT_TRUE(shortcuts);
    Seen seen;
    const auto main = std::this_thread::get_id();
    ASSERT_TRUE(
        (*shortcuts)->register_shortcut(kCtrlAltE, [&](const Shortcut&, const ShortcutEvent& e) {
            EXPECT_EQ(e.id, 0x90017u);
            seen.add(e, main);
        }));

    struct Case {
        const char* keys;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"xdotool key ctrl+alt+e", {"pressed main", "released other"}},
        {"xdotool key ctrl+alt+shift+e", {}},
        {"xdotool key super+ctrl+alt+e", {}},
        {"xdotool key ctrl+e", {}},
        // Caps Lock and Num Lock on: still the shortcut.
        {"xdotool key Caps_Lock ctrl+alt+e Caps_Lock", {"pressed main", "released other"}},
        {"xdotool key Num_Lock ctrl+alt+e Num_Lock", {"pressed main", "released other"}},
        // Held for 1.5 s: the auto-repeat gives no second press.
        {"xdotool keydown ctrl+alt+e sleep 1.5 keyup e keyup ctrl+alt",
         {"pressed main", "released other"}},
        // Two presses in a row: two captures.
        {"xdotool key ctrl+alt+e sleep 0.2 key ctrl+alt+e",
         {"pressed main", "released other", "pressed main", "released other"}},
    };
    for (const auto& c : cases) {
        run(c.keys);
        shell.pump(std::chrono::milliseconds(300));
        // The release may be seen before the queued press has run.
        auto events = seen.take();
        std::sort(events.begin(), events.end());
        auto expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(events, expected) << c.keys;
    }
}

TEST(X11GlobalShortcuts, ASecondGrabOfTheSameShortcutFails) {
    QueueShell shell;
    auto first = X11GlobalShortcuts::create(shell);
    auto second = X11GlobalShortcuts::create(shell);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(
        (*first)->register_shortcut(kCtrlAltE, [](const Shortcut&, const ShortcutEvent&) {}));
    const auto taken =
        (*second)->register_shortcut(kCtrlAltE, [](const Shortcut&, const ShortcutEvent&) {});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message,
              "le raccourci Ctrl+Alt+E est déjà pris par une autre application");
    // Once the first lets go, it can be taken.
    first->reset();
    EXPECT_TRUE(
        (*second)->register_shortcut(kCtrlAltE, [](const Shortcut&, const ShortcutEvent&) {}));
}

TEST(X11GlobalShortcuts, KeysSentDuringTheCaptureReachTheApplication) {
    // While E is still held, the press handler types into another client's window.
    QueueShell shell;
    auto shortcuts = X11GlobalShortcuts::create(shell);
    ASSERT_TRUE(shortcuts);
    Display* app = open_test_display();
    const Window window = XCreateSimpleWindow(app, DefaultRootWindow(app), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(app, window, KeyPressMask | ExposureMask);
    XMapRaised(app, window);
    XEvent event;
    XWindowEvent(app, window, ExposureMask, &event);
    XSetInputFocus(app, window, RevertToParent, CurrentTime);
    XSync(app, False);
    bool pressed = false;
    ASSERT_TRUE(
        (*shortcuts)->register_shortcut(kCtrlAltE, [&](const Shortcut&, const ShortcutEvent& e) {
            if (e.state != ShortcutState::Pressed) return;
            pressed = true;
            run("xdotool key x");
        }));
    run("xdotool keydown ctrl+alt+e");
    shell.pump(std::chrono::milliseconds(300));
    run("xdotool keyup e keyup ctrl+alt");
    EXPECT_TRUE(pressed);
    int x_presses = 0;
    XSync(app, False);
    while (XPending(app)) {
        XNextEvent(app, &event);
        if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == 'x') ++x_presses;
    }
    EXPECT_EQ(x_presses, 1);
    XCloseDisplay(app);
}

}  // namespace
}  // namespace quillet::testing
