#include "platform/windows/shortcut_key_filter.hpp"

#include "platform/windows/win32_key_injector.hpp"

namespace quillet {

std::uint32_t ShortcutKeyFilter::held_modifiers() const {
    std::uint32_t held = 0;
    if (left_control_ || right_control_) held |= kModControl;
    // With AltGr down the right Alt is a level shift, not Alt.
    if (left_alt_ || (right_alt_ && !fake_control_)) held |= kModAlt;
    if (left_shift_ || right_shift_) held |= kModShift;
    if (left_win_ || right_win_) held |= kModSuper;
    return held;
}

HookDecision ShortcutKeyFilter::on_key(const HookKey& key) {
    if (key.extra == kKeyEventExtraInfo) return {};
    const bool down = (key.flags & LLKHF_UP) == 0;
    const bool extended = (key.flags & LLKHF_EXTENDED) != 0;
    switch (key.vk) {
        case VK_LCONTROL:
        case VK_RCONTROL:
        case VK_CONTROL:
            if (key.vk == VK_RCONTROL || (key.vk == VK_CONTROL && extended)) {
                right_control_ = down;
            } else if (key.scan == kAltGrFakeControlScan) {
                fake_control_ = down;
            } else {
                left_control_ = down;
            }
            return {};
        case VK_LMENU:
        case VK_RMENU:
        case VK_MENU:
            (key.vk == VK_RMENU || (key.vk == VK_MENU && extended) ? right_alt_ : left_alt_) = down;
            return {};
        case VK_LSHIFT:
        case VK_RSHIFT:
        case VK_SHIFT:
            (key.vk == VK_RSHIFT || (key.vk == VK_SHIFT && key.scan == 0x36) ? right_shift_
                                                                             : left_shift_) = down;
            return {};
        case VK_LWIN:
            left_win_ = down;
            return {};
        case VK_RWIN:
            right_win_ = down;
            return {};
        default:
            break;
    }
    if (key.vk != trigger_vk_) return {};
    if (down) {
        if (triggered_) return {true, std::nullopt};  // a repeat
        // Meta and Super are both the Windows keys here.
        std::uint32_t wanted = modifiers_;
        if (wanted & kModMeta) wanted = (wanted & ~kModMeta) | kModSuper;
        if (held_modifiers() != wanted) return {};
        triggered_ = true;
        return {true, ShortcutState::Pressed};
    }
    if (!triggered_) return {};
    triggered_ = false;
    return {true, ShortcutState::Released};
}

}  // namespace quillet
