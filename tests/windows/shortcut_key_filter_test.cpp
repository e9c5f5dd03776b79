#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/shortcut_key_filter.hpp"
#include "platform/windows/win32_key_injector.hpp"

namespace quillet {
namespace {

// Keys as a hook reports them; the fake left Ctrl is the one Windows makes
// up for AltGr on layouts that have it.
constexpr HookKey kLeftCtrl{VK_LCONTROL, 0x1D, 0, 0};
constexpr HookKey kRightCtrl{VK_RCONTROL, 0x1D, LLKHF_EXTENDED, 0};
constexpr HookKey kFakeCtrl{VK_LCONTROL, kAltGrFakeControlScan, 0, 0};
constexpr HookKey kLeftAlt{VK_LMENU, 0x38, LLKHF_ALTDOWN, 0};
constexpr HookKey kRightAlt{VK_RMENU, 0x38, LLKHF_EXTENDED | LLKHF_ALTDOWN, 0};
constexpr HookKey kRightShift{VK_RSHIFT, 0x36, 0, 0};
constexpr HookKey kLeftWin{VK_LWIN, 0x5B, LLKHF_EXTENDED, 0};
constexpr HookKey kE{'E', 0x12, 0, 0};

HookKey down(HookKey key) { return key; }
HookKey up(HookKey key) {
    key.flags |= LLKHF_UP;
    return key;
}
HookKey ours(HookKey key) {
    key.flags |= LLKHF_INJECTED;
    key.extra = kKeyEventExtraInfo;
    return key;
}

constexpr HookDecision kPass{};
constexpr HookDecision kSwallow{true, std::nullopt};
constexpr HookDecision kPressed{true, ShortcutState::Pressed};
constexpr HookDecision kReleased{true, ShortcutState::Released};

struct Step {
    HookKey key;
    HookDecision expected;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

TEST(ShortcutKeyFilter, DecidesEachKeyOfCtrlAltE) {
    const std::vector<Case> cases = {
        {"Ctrl+Alt+E, held: one press, the repeats and the release swallowed",
         {{down(kLeftCtrl), kPass},
          {down(kLeftAlt), kPass},
          {down(kE), kPressed},
          {down(kE), kSwallow},
          {down(kE), kSwallow},
          {up(kE), kReleased},
          {up(kLeftAlt), kPass},
          {up(kLeftCtrl), kPass},
          {down(kE), kPass},
          {up(kE), kPass}}},
        {"AltGr+E types its character: the made-up Ctrl is not Ctrl",
         {{down(kFakeCtrl), kPass},
          {down(kRightAlt), kPass},
          {down(kE), kPass},
          {down(kE), kPass},
          {up(kE), kPass},
          {up(kRightAlt), kPass},
          {up(kFakeCtrl), kPass}}},
        {"AltGr is a level shift, not Alt, even with a real Ctrl",
         {{down(kLeftCtrl), kPass},
          {down(kFakeCtrl), kPass},
          {down(kRightAlt), kPass},
          {down(kE), kPass}}},
        {"right Ctrl and right Alt without AltGr (a layout without it)",
         {{down(kRightCtrl), kPass}, {down(kRightAlt), kPass}, {down(kE), kPressed}}},
        {"Ctrl+Alt+Shift+E and Win+Ctrl+Alt+E are other shortcuts",
         {{down(kLeftCtrl), kPass},
          {down(kLeftAlt), kPass},
          {down(kRightShift), kPass},
          {down(kE), kPass},
          {up(kE), kPass},
          {up(kRightShift), kPass},
          {down(kLeftWin), kPass},
          {down(kE), kPass},
          {up(kE), kPass},
          {up(kLeftWin), kPass},
          {down(kE), kPressed}}},
        {"Ctrl+E and Alt+E alone pass",
         {{down(kLeftCtrl), kPass},
          {down(kE), kPass},
          {up(kE), kPass},
          {up(kLeftCtrl), kPass},
          {down(kLeftAlt), kPass},
          {down(kE), kPass}}},
        {"our own releases leave the user's held keys counted: a second press works",
         {{down(kLeftCtrl), kPass},
          {down(kLeftAlt), kPass},
          {down(kE), kPressed},
          {up(ours(kLeftCtrl)), kPass},
          {up(ours(kLeftAlt)), kPass},
          {down(ours(kLeftCtrl)), kPass},
          {down(ours({'C', 0x2E, 0, 0})), kPass},
          {up(ours(kLeftCtrl)), kPass},
          {down(kE), kSwallow},
          {up(kE), kReleased},
          {down(kE), kPressed}}},
        {"Ctrl released during the hold: the release is still swallowed",
         {{down(kLeftCtrl), kPass},
          {down(kLeftAlt), kPass},
          {down(kE), kPressed},
          {up(kLeftCtrl), kPass},
          {up(kLeftAlt), kPass},
          {down(kE), kSwallow},
          {up(kE), kReleased}}},
        {"E pressed before the modifiers never triggers on its repeats' release",
         {{down(kE), kPass}, {down(kLeftCtrl), kPass}, {down(kLeftAlt), kPass}, {up(kE), kPass}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShortcutKeyFilter filter('E', kModControl | kModAlt);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(filter.on_key(c.steps[i].key), c.steps[i].expected);
        }
    }
}

}  // namespace
}  // namespace quillet
