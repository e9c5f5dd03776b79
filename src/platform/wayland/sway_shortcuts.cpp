#include "platform/wayland/sway_shortcuts.hpp"

#include <algorithm>

#include "platform/wayland/sway_ipc.hpp"

namespace quillet {

std::string SwayShortcuts::binding_keys(const Shortcut& shortcut) {
    std::string keys;
    if (shortcut.modifiers & kModControl) keys += "Ctrl+";
    if (shortcut.modifiers & kModAlt) keys += "Mod1+";
    if (shortcut.modifiers & kModShift) keys += "Shift+";
    if (shortcut.modifiers & (kModSuper | kModMeta)) keys += "Mod4+";
    const char letter = key_letter(shortcut.key);
    if (letter != 0) {
        keys += letter;
    } else {
        keys += static_cast<char>(
            '0' + (static_cast<int>(shortcut.key) - static_cast<int>(PhysicalKey::Digit0)));
    }
    return keys;
}

Result<std::string> SwayShortcuts::trigger_command(const std::filesystem::path& executable) {
    const std::string path = executable.string();
    // sway strips one level of quotes and expands `$` variables; sh then
    // reads the single quotes. A path with a quote, `$`, `\` or a control
    // character would not come through both unchanged.
    const bool plain = !path.empty() && std::none_of(path.begin(), path.end(), [](char c) {
        return c == '\'' || c == '"' || c == '$' || c == '\\' ||
               static_cast<unsigned char>(c) < 0x20;
    });
    if (!plain)
        return fail("le chemin de quillet contient des caractères que sway transformerait : " +
                    path);
    return "exec \"'" + path + "' --trigger\"";
}

Result<void> SwayShortcuts::register_shortcut(const Shortcut& shortcut, ShortcutHandler) {
    auto command = trigger_command(executable_);
    if (!command) return tl::unexpected(command.error());
    const std::string keys = binding_keys(shortcut);
    if (auto bound = sway::run_command(socket_, "bindsym --no-repeat " + keys + " " + *command);
        !bound) {
        return fail("raccourci " + keys +
                    " impossible à lier dans sway : " + bound.error().message);
    }
    if (std::find(bound_.begin(), bound_.end(), keys) == bound_.end()) bound_.push_back(keys);
    return {};
}

SwayShortcuts::~SwayShortcuts() {
    for (const auto& keys : bound_) (void)sway::run_command(socket_, "unbindsym " + keys);
}

}  // namespace quillet
