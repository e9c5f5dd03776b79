#include "platform/wayland/wayland_connection.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillet::wl {

namespace {

void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface,
               std::uint32_t version) {
    static_cast<std::vector<Global>*>(data)->push_back(Global{name, interface, version});
}

void on_global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto* globals = static_cast<std::vector<Global>*>(data);
    std::erase_if(*globals, [name](const Global& g) { return g.name == name; });
}

const wl_registry_listener kRegistryListener{on_global, on_global_remove};

}  // namespace

Result<Connection> Connection::open() {
    Connection connection;
    connection.display_.reset(wl_display_connect(nullptr));
    if (!connection.display_) {
        return fail(std::string("connexion au compositeur Wayland impossible : ") +
                    std::strerror(errno));
    }
    connection.globals_ = std::make_unique<std::vector<Global>>();
    connection.registry_.reset(wl_display_get_registry(connection.display_.get()));
    wl_registry_add_listener(connection.registry_.get(), &kRegistryListener,
                             connection.globals_.get());
    if (wl_display_roundtrip(connection.display_.get()) < 0)
        return fail("le compositeur Wayland n'a pas donné ses interfaces");
    return connection;
}

std::optional<Global> Connection::find(std::string_view interface) const {
    const auto found = std::find_if(globals_->begin(), globals_->end(),
                                    [&](const Global& g) { return g.interface == interface; });
    if (found == globals_->end()) return std::nullopt;
    return *found;
}

void* Connection::bind(std::string_view interface, const wl_interface* type,
                       std::uint32_t version) const {
    const auto global = find(interface);
    if (!global) return nullptr;
    return wl_registry_bind(registry_.get(), global->name, type,
                            std::min(global->version, version));
}

}  // namespace quillet::wl
