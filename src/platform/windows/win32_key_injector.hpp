#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "capture/key_injector.hpp"

namespace quillet {

// Key events through SendInput: virtual keys (a letter its upper-case ASCII
// code), with the scan code that the foreground window's keyboard layout gives
// them, and extra information 100 on every event so that anyone can tell them
// from the user's. A modifier's release is sent for both hands (Meta and Super
// are the Windows keys), the right-hand and Windows keys with
// KEYEVENTF_EXTENDEDKEY; a press is the generic key (VK_CONTROL).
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

// The virtual-key code of an injected key's press.
WORD virtual_key_of(const InjectedKey& key);

// One key of a SendInput record and whether it needs KEYEVENTF_EXTENDEDKEY.
struct SideKey {
    WORD vk;
    bool extended;
};

// The keys one event becomes: both hands' keys for a modifier's release.
std::vector<SideKey> virtual_keys_of(const KeyEvent& event);

}  // namespace quillet
