#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "capture/key_injector.hpp"
#include "platform/gnome/mutter_remote_desktop.hpp"

namespace quillet::gnome {

// When the last `quillet --trigger` arrived, in steady-clock nanoseconds
// since its epoch (0: never).
using TriggerStamp = std::shared_ptr<std::atomic<std::int64_t>>;

// Key strokes through mutter's RemoteDesktop session (X keysyms).
//
// Mutter merges the keys the user still holds into injected ones (Ctrl+C
// while Alt is down is Ctrl+Alt+C), and a custom keybinding says nothing of
// the release: keys sent within `release_wait` of a trigger wait for its end
// first.
class MutterKeyInjector final : public KeyInjector {
public:
    MutterKeyInjector(std::shared_ptr<MutterRemoteDesktop> mutter, TriggerStamp last_trigger,
                      std::chrono::milliseconds release_wait)
        : mutter_(std::move(mutter)),
          last_trigger_(std::move(last_trigger)),
          release_wait_(release_wait) {}

    Result<void> send(std::span<const KeyEvent> events) override;

private:
    std::shared_ptr<MutterRemoteDesktop> mutter_;
    TriggerStamp last_trigger_;
    std::chrono::milliseconds release_wait_;
};

}  // namespace quillet::gnome
