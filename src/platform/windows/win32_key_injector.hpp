#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <span>

#include "capture/key_injector.hpp"

namespace quillet {

// Key events through SendInput: virtual keys (Meta and Super are both
// VK_LWIN, a letter its upper-case ASCII code), with the scan code that the
// foreground window's keyboard layout gives them, and extra information 100
// on every event so that anyone can tell them from the user's.
class Win32KeyInjector final : public KeyInjector {
public:
    // Tests give their own SendInput.
    using SendInputFn = std::function<UINT(std::span<INPUT>)>;

    static std::unique_ptr<Win32KeyInjector> create();
    static std::unique_ptr<Win32KeyInjector> create(SendInputFn send_input);

    Result<void> send(std::span<const KeyEvent> events) override;

private:
    explicit Win32KeyInjector(SendInputFn send_input) : send_input_(std::move(send_input)) {}
    SendInputFn send_input_;
};

inline constexpr ULONG_PTR kKeyEventExtraInfo = 100;

// The virtual-key code of an injected key.
WORD virtual_key_of(const InjectedKey& key);

}  // namespace quillet
