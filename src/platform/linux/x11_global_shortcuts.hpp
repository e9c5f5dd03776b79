#pragma once

#include <memory>

#include "core/result.hpp"
#include "services/global_shortcuts.hpp"

namespace quillet {

class Shell;

// Shortcuts as passive key grabs on the root window (XGrabKey), one for each
// state of Num Lock and Caps Lock, on a connection of their own watched by a
// thread of their own.
//
// When a grabbed press arrives the thread gives the keyboard back at once
// (the passive grab has become an active grab of the whole keyboard, which
// would otherwise swallow the keys we send to the application), then hands
// the press to the main thread through Shell::run_on_main. Repeated presses
// while the key is held are ignored: a watcher thread checks the key every
// 50 ms and reports the release.
class X11GlobalShortcuts final : public GlobalShortcuts {
public:
    static Result<std::unique_ptr<X11GlobalShortcuts>> create(Shell& shell,
                                                              const char* display_name = nullptr);
    ~X11GlobalShortcuts() override;

    Result<void> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override;

    struct State;

private:
    explicit X11GlobalShortcuts(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace quillet
