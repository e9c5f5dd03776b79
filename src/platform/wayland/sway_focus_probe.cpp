#include "platform/wayland/sway_focus_probe.hpp"

#include <vector>

#include "platform/wayland/sway_ipc.hpp"

namespace quillet {

namespace {

// The focused node under `root`, depth first in sway's order; null when none.
// An explicit stack: the tree comes from outside.
const Json* find_focused(const Json& root) {
    std::vector<const Json*> pending{&root};
    while (!pending.empty()) {
        const Json* node = pending.back();
        pending.pop_back();
        if (!node->is_object()) continue;
        if (const auto focused = node->find("focused");
            focused != node->end() && focused->is_boolean() && focused->get<bool>())
            return node;
        // Pushed in reverse, so that "nodes" and their first child come out first.
        for (const char* children : {"floating_nodes", "nodes"}) {
            const auto list = node->find(children);
            if (list == node->end() || !list->is_array()) continue;
            for (auto child = list->rbegin(); child != list->rend(); ++child)
                pending.push_back(&*child);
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
    if (focused == nullptr) return std::nullopt;
    if (const auto type = focused->find("type");
        type != focused->end() && (*type == "workspace" || *type == "output")) {
        return std::nullopt;
    }
    const auto id = focused->find("id");
    if (id == focused->end() || !id->is_number_integer()) return std::nullopt;
    return "sway:" + std::to_string(id->get<std::int64_t>());
}

}  // namespace quillet
