#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "services/global_shortcuts.hpp"

namespace quillet {

// The shortcut as a key binding added to the running sway for this session:
// `bindsym --no-repeat Ctrl+Mod1+e exec "'<this program>' --trigger"`, removed
// when the service goes. sway runs the command on a press; the command reaches
// this copy through the session instance, which calls the capture as a press
// would, so the handler given here is never called.
class SwayShortcuts final : public GlobalShortcuts {
public:
    SwayShortcuts(std::string socket, std::filesystem::path executable)
        : socket_(std::move(socket)), executable_(std::move(executable)) {}
    ~SwayShortcuts() override;

    Result<void> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override;

    // sway's name of the keys (Ctrl+Mod1+e), and the exec command it runs.
    static std::string binding_keys(const Shortcut& shortcut);
    static Result<std::string> trigger_command(const std::filesystem::path& executable);

private:
    std::string socket_;
    std::filesystem::path executable_;
    std::vector<std::string> bound_;
};

}  // namespace quillet
