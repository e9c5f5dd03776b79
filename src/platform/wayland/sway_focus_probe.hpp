#pragma once

#include <memory>
#include <string>

#include "capture/focus.hpp"

namespace quillet {

// The focused window as sway's tree tells it (the container's id). sway has
// no way to ask a window whether it has handled our keys: ping answers false.
class SwayFocusProbe final : public FocusProbe {
public:
    explicit SwayFocusProbe(std::string socket) : socket_(std::move(socket)) {}

    std::optional<std::string> focused_window() override;
    bool ping() override { return false; }
    bool ping_pending() override { return false; }

private:
    std::string socket_;
};

}  // namespace quillet
