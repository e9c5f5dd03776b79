#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/main_loop.hpp"
#include "platform/portal/portal_bus.hpp"
#include "services/global_shortcuts.hpp"

namespace quillet {

// The shortcut through the GlobalShortcuts portal: one session, the shortcuts
// bound with the desktop's own dialog where it shows one. Activated and
// Deactivated reach the handler on the main thread as pressed and released.
//
// Where the desktop merges the modifiers of every keyboard (GNOME), keys sent
// while the user still holds Ctrl+Alt arrive with them: there the press is
// delivered when the keys are released, just before the release.
class PortalShortcuts final : public GlobalShortcuts {
public:
    PortalShortcuts(std::shared_ptr<portal::Bus> bus, MainLoop& loop, bool press_on_release);
    ~PortalShortcuts() override;

    // Binding runs in the background (a dialog may wait for the user); its
    // failure is written on stderr and the shortcut stays unbound.
    Result<void> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override;

    // The portal's trigger name for a shortcut ("CTRL+ALT+e").
    static std::string trigger_name(const Shortcut& shortcut);
    // Waits until the last binding has an outcome; its error if it failed (tests).
    Result<void> wait_bound();

private:
    void bind();
    void deliver(const std::string& id, ShortcutState state);

    std::shared_ptr<portal::Bus> bus_;
    MainLoop& loop_;
    bool press_on_release_;
    std::mutex mutex_;
    std::map<std::string, std::pair<Shortcut, ShortcutHandler>> shortcuts_;
    std::string session_;
    Result<void> bound_;
    unsigned activated_ = 0;
    unsigned deactivated_ = 0;
    std::thread binder_;
};

}  // namespace quillet
