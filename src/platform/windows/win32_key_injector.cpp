#include "platform/windows/win32_key_injector.hpp"

#include <vector>

namespace quillet {

WORD virtual_key_of(const InjectedKey& key) {
    switch (key.kind) {
        case InjectedKey::Kind::Control:
            return VK_CONTROL;
        case InjectedKey::Kind::Alt:
            return VK_MENU;
        case InjectedKey::Kind::Shift:
            return VK_SHIFT;
        case InjectedKey::Kind::Meta:
        case InjectedKey::Kind::Super:
            return VK_LWIN;
        case InjectedKey::Kind::Letter:
            break;
    }
    const char upper = key.letter >= 'a' && key.letter <= 'z'
                           ? static_cast<char>(key.letter - 'a' + 'A')
                           : key.letter;
    return static_cast<WORD>(static_cast<unsigned char>(upper));
}

std::unique_ptr<Win32KeyInjector> Win32KeyInjector::create() {
    return create([](std::span<INPUT> inputs) {
        return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    });
}

std::unique_ptr<Win32KeyInjector> Win32KeyInjector::create(SendInputFn send_input) {
    return std::unique_ptr<Win32KeyInjector>(new Win32KeyInjector(std::move(send_input)));
}

std::vector<SideKey> virtual_keys_of(const KeyEvent& event) {
    // A generic modifier's release reaches only the left key: the right one,
    // AltGr included, would still be down when the letter arrives.
    if (!event.down) {
        switch (event.key.kind) {
            case InjectedKey::Kind::Control:
                return {{VK_LCONTROL, false}, {VK_RCONTROL, true}};
            case InjectedKey::Kind::Alt:
                return {{VK_LMENU, false}, {VK_RMENU, true}};
            case InjectedKey::Kind::Shift:
                return {{VK_LSHIFT, false}, {VK_RSHIFT, false}};
            case InjectedKey::Kind::Meta:
            case InjectedKey::Kind::Super:
                return {{VK_LWIN, true}, {VK_RWIN, true}};
            case InjectedKey::Kind::Letter:
                break;
        }
    }
    const WORD vk = virtual_key_of(event.key);
    return {{vk, vk == VK_LWIN}};
}

Result<void> Win32KeyInjector::send(std::span<const KeyEvent> events) {
    if (events.empty()) return {};
    // The layout in force where the keys will land.
    DWORD thread = 0;
    if (HWND foreground = GetForegroundWindow(); foreground != nullptr) {
        thread = GetWindowThreadProcessId(foreground, nullptr);
    }
    const HKL layout = GetKeyboardLayout(thread);
    std::vector<INPUT> inputs;
    inputs.reserve(events.size() * 2);
    for (const auto& event : events) {
        for (const SideKey key : virtual_keys_of(event)) {
            const UINT scan = MapVirtualKeyExW(key.vk, MAPVK_VK_TO_VSC_EX, layout);
            if (scan > 0xFFFF) return fail("invalid input simulated: scan code out of range");
            // MAPVK_VK_TO_VSC_EX puts the E0/E1 prefix in the high byte; SendInput
            // wants it as the extended flag.
            const bool prefixed = (scan & 0xFF00) != 0;
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = key.vk;
            input.ki.wScan = static_cast<WORD>(scan & 0xFF);
            input.ki.dwFlags = (event.down ? 0 : KEYEVENTF_KEYUP) |
                               (key.extended || prefixed ? KEYEVENTF_EXTENDEDKEY : 0);
            input.ki.time = 0;
            input.ki.dwExtraInfo = kKeyEventExtraInfo;
            inputs.push_back(input);
        }
    }
    if (send_input_(inputs) != inputs.size()) {
        return fail(
            "simulating input failed: not all input events were sent (they may have been "
            "blocked by UIPI)");
    }
    return {};
}

}  // namespace quillet
