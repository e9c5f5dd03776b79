#include "capture/ctrl_shortcut.hpp"

#include <array>
#include <future>
#include <memory>
#include <vector>

#include "core/main_loop.hpp"

namespace quillet {
namespace {

constexpr std::array kModifiersToRelease{
    InjectedKey::control(), InjectedKey::alt(),   InjectedKey::shift(),
    InjectedKey::meta(),    InjectedKey::super(),
};

// Keys pressed by this stroke and not yet released; whatever is still held
// when the stroke ends is released, failures ignored.
class HeldKeys {
public:
    explicit HeldKeys(KeyInjector& injector) : injector_(injector) {}
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;
    ~HeldKeys() {
        for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
            const KeyEvent up{*it, false};
            (void)injector_.send(std::span(&up, 1));
        }
    }

    Result<void> press(InjectedKey key) {
        const KeyEvent down{key, true};
        auto sent = injector_.send(std::span(&down, 1));
        if (sent) held_.push_back(key);
        return sent;
    }

    Result<void> release(InjectedKey key) {
        const KeyEvent up{key, false};
        auto sent = injector_.send(std::span(&up, 1));
        if (sent) std::erase(held_, key);
        return sent;
    }

private:
    KeyInjector& injector_;
    std::vector<InjectedKey> held_;
};

}  // namespace

Result<void> simulate_ctrl_shortcut(KeyInjector& injector, char letter) {
    if (letter < 'a' || letter > 'z') return fail("touche non prise en charge");
    HeldKeys held(injector);
    for (const InjectedKey key : kModifiersToRelease) {
        const KeyEvent up{key, false};
        (void)injector.send(std::span(&up, 1));
    }
    if (auto pressed = held.press(InjectedKey::control()); !pressed) return pressed;
    const std::array click{KeyEvent{InjectedKey::of_letter(letter), true},
                           KeyEvent{InjectedKey::of_letter(letter), false}};
    if (auto clicked = injector.send(click); !clicked) return clicked;
    return held.release(InjectedKey::control());
}

Result<void> inject_on_main_thread(MainLoop& loop, KeyInjector& injector, const char* label,
                                   char letter) {
    // The job alone owns the sending end: a job dropped unrun closes it.
    auto slot = std::make_shared<std::promise<Result<void>>>();
    std::future<Result<void>> result = slot->get_future();
    auto handed = loop.run_on_main([slot = std::move(slot), &injector, letter]() mutable {
        slot->set_value(simulate_ctrl_shortcut(injector, letter));
        slot.reset();
    });
    if (!handed) return handed;
    Result<void> outcome;
    try {
        outcome = result.get();
    } catch (const std::future_error&) {
        return fail("receiving on a closed channel");
    }
    if (!outcome) {
        return fail(std::string("Impossible de simuler ") + label + " : " + outcome.error().message,
                    outcome.error().code);
    }
    return {};
}

}  // namespace quillet
