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

Result<void> Win32KeyInjector::send(std::span<const KeyEvent> events) {
    if (events.empty()) return {};
    // The layout in force where the keys will land.
    DWORD thread = 0;
    if (HWND foreground = GetForegroundWindow(); foreground != nullptr) {
        thread = GetWindowThreadProcessId(foreground, nullptr);
    }
    const HKL layout = GetKeyboardLayout(thread);
    std::vector<INPUT> inputs;
    inputs.reserve(events.size());
    for (const auto& event : events) {
        const WORD vk = virtual_key_of(event.key);
        const UINT scan = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC_EX, layout);
        if (scan > 0xFFFF) return fail("invalid input simulated: scan code out of range");
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.wScan = static_cast<WORD>(scan);
        input.ki.dwFlags = event.down ? 0 : KEYEVENTF_KEYUP;
        input.ki.time = 0;
        input.ki.dwExtraInfo = kKeyEventExtraInfo;
        inputs.push_back(input);
    }
    if (send_input_(inputs) != inputs.size()) {
        return fail(
            "simulating input failed: not all input events were sent (they may have been "
            "blocked by UIPI)");
    }
    return {};
}

}  // namespace quillet
