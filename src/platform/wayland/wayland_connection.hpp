#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/wayland/wl_handles.hpp"

namespace quillet::wl {

struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
};

// One client connection to the compositor with the globals it announced at
// connection time. Each backend keeps its own, so that one backend's thread
// never dispatches another's events.
class Connection {
public:
    // Connects to $WAYLAND_DISPLAY and waits for the list of globals.
    static Result<Connection> open();

    wl_display* display() const { return display_.get(); }
    wl_registry* registry() const { return registry_.get(); }
    const std::vector<Global>& globals() const { return *globals_; }
    std::optional<Global> find(std::string_view interface) const;

    // Binds the global named `interface` at min(offered, `version`).
    void* bind(std::string_view interface, const wl_interface* type, std::uint32_t version) const;

private:
    static void destroy_registry(wl_registry* registry) { wl_registry_destroy(registry); }
    // Declared after the display so that the registry goes first.
    DisplayPtr display_;
    std::unique_ptr<std::vector<Global>> globals_;
    ProxyPtr<wl_registry, &destroy_registry> registry_;
};

}  // namespace quillet::wl
