#include "platform/linux/x11_keymap.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>

namespace quillet::x11 {
namespace {

struct KeyboardFree {
    void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, 0, True); }
};
using KeyboardPtr = std::unique_ptr<XkbDescRec, KeyboardFree>;

struct ModifiersFree {
    void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};

// A fresh copy of the server's key map, so a layout switched meanwhile counts.
KeyboardPtr fetch_keymap(Display* display) {
    return KeyboardPtr(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
}

int active_group(Display* display) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
    return state.group;
}

KeySym keysym_at(XkbDescPtr desc, KeyCode keycode, int group, int level) {
    if (group >= XkbKeyNumGroups(desc, keycode)) return NoSymbol;
    if (level >= XkbKeyGroupWidth(desc, keycode, group)) return NoSymbol;
    return XkbKeySymEntry(desc, keycode, level, group);
}

}  // namespace

std::optional<KeyCode> keycode_for(Display* display, KeySym keysym) {
    const KeyboardPtr desc = fetch_keymap(display);
    if (!desc) {
        const KeyCode code = XKeysymToKeycode(display, keysym);
        return code ? std::optional(code) : std::nullopt;
    }
    const int group = active_group(display);
    std::optional<KeyCode> elsewhere;
    for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
        const auto keycode = static_cast<KeyCode>(code);
        if (keysym_at(desc.get(), keycode, group, 0) == keysym) return keycode;
        if (elsewhere) continue;
        for (int g = 0; g < XkbKeyNumGroups(desc.get(), keycode) && !elsewhere; ++g) {
            if (keysym_at(desc.get(), keycode, g, 0) == keysym) elsewhere = keycode;
        }
    }
    return elsewhere;
}

std::vector<KeyCode> keycodes_for(Display* display, std::span<const KeySym> keysyms) {
    std::vector<KeyCode> found;
    const KeyboardPtr desc = fetch_keymap(display);
    if (!desc) return found;
    for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
        const auto keycode = static_cast<KeyCode>(code);
        const int groups = XkbKeyNumGroups(desc.get(), keycode);
        bool match = false;
        for (int g = 0; g < groups && !match; ++g) {
            for (int level = 0; level < XkbKeyGroupWidth(desc.get(), keycode, g) && !match;
                 ++level) {
                const KeySym sym = keysym_at(desc.get(), keycode, g, level);
                match = std::find(keysyms.begin(), keysyms.end(), sym) != keysyms.end();
            }
        }
        if (match) found.push_back(keycode);
    }
    return found;
}

bool is_key_down(Display* display, KeyCode keycode) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

unsigned int num_lock_mask(Display* display) {
    const std::unique_ptr<XModifierKeymap, ModifiersFree> map(XGetModifierMapping(display));
    if (!map) return 0;
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    if (!num_lock) return 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) {
                return 1u << modifier;
            }
        }
    }
    return 0;
}

}  // namespace quillet::x11
