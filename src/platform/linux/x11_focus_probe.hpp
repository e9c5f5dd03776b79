#pragma once

#include <memory>
#include <optional>
#include <string>

#include "capture/focus.hpp"
#include "core/result.hpp"

namespace quillet {

// The focused top-level window by the X input focus (the child of the root
// window that holds it, or that is under the pointer when the focus follows
// the pointer), and _NET_WM_PING to learn when that window's client has read
// the keys sent before the ping. Uses a connection of its own. Main thread.
class X11FocusProbe final : public FocusProbe {
public:
    static Result<std::unique_ptr<X11FocusProbe>> create(const char* display_name = nullptr);
    ~X11FocusProbe() override;

    std::optional<std::string> focused_window() override;
    bool ping() override;
    bool ping_pending() override;

    struct Impl;

private:
    explicit X11FocusProbe(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillet
