#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/main_loop.hpp"
#include "platform/portal/portal_bus.hpp"
#include "services/global_shortcuts.hpp"

namespace quillet {

// The shortcut through KDE's global-shortcut daemon (org.kde.kglobalaccel,
// served by KWin on Plasma 5 and by kglobalacceld on Plasma 6): each shortcut
// is an action of the "quillet" component, bound with no dialog. The user can
// change its keys in KDE's shortcut settings; the keys they chose win.
//
// KWin merges the modifiers of every keyboard, so keys sent while the user
// still holds Ctrl+Alt arrive with them: the press is delivered when the
// daemon reports the keys released, just before the release, on the main
// thread. A press the daemon never follows with a release (an action invoked
// from a menu or over D-Bus) is delivered by itself after kLoneWait.
class KGlobalAccelShortcuts final : public GlobalShortcuts {
public:
    static constexpr auto kLoneWait = std::chrono::milliseconds(1500);

    // Fails when no daemon answers on the bus.
    static Result<std::unique_ptr<KGlobalAccelShortcuts>> create(std::shared_ptr<portal::Bus> bus,
                                                                 MainLoop& loop);
    ~KGlobalAccelShortcuts() override;

    // Fails, naming the shortcut, when another component holds its keys.
    Result<void> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override;

    // Qt's code of a shortcut's keys (modifier bits | key), as the daemon
    // stores them: Ctrl+Alt+E is 0x0C000045.
    static std::int32_t qt_key_code(const Shortcut& shortcut);
    // The action's unique name for a shortcut.
    static std::string action_name(const Shortcut& shortcut);

private:
    KGlobalAccelShortcuts(std::shared_ptr<portal::Bus> bus, MainLoop& loop);
    void on_signal(GVariant* parameters, ShortcutState state);
    void deliver(const std::string& action, bool with_release,
                 std::chrono::steady_clock::time_point at);
    void stop_lone_timer();

    std::shared_ptr<portal::Bus> bus_;
    MainLoop& loop_;
    std::mutex mutex_;
    std::map<std::string, std::pair<Shortcut, ShortcutHandler>> shortcuts_;
    std::vector<std::string> registered_;
    // The press waiting for its release, and the timer that delivers it
    // alone; both touched only on the bus thread.
    std::string pressed_action_;
    std::chrono::steady_clock::time_point pressed_at_{};
    GSource* lone_timer_ = nullptr;
    unsigned pressed_ = 0;
    unsigned released_ = 0;
};

}  // namespace quillet
