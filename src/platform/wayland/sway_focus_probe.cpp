#include "platform/wayland/sway_focus_probe.hpp"

#include "platform/wayland/sway_ipc.hpp"

namespace quillet {

namespace {

// The focused leaf under `node`, depth first; null when none.
const Json* find_focused(const Json& node) {
    if (node.value("focused", false)) return &node;
    for (const char* children : {"nodes", "floating_nodes"}) {
        const auto list = node.find(children);
        if (list == node.end() || !list->is_array()) continue;
        for (const auto& child : *list) {
            if (const Json* found = find_focused(child)) return found;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> SwayFocusProbe::focused_window() {
    auto tree = sway::call(socket_, sway::Message::GetTree, "");
    if (!tree) return std::nullopt;
    const Json* focused = find_focused(*tree);
    // A workspace or output with the focus is no window.
    if (focused == nullptr || focused->value("type", std::string()) == "workspace" ||
        focused->value("type", std::string()) == "output") {
        return std::nullopt;
    }
    const auto id = focused->find("id");
    if (id == focused->end() || !id->is_number_integer()) return std::nullopt;
    return "sway:" + std::to_string(id->get<std::int64_t>());
}

}  // namespace quillet
