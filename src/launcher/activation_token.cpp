#include "launcher/activation_token.hpp"

#include <poll.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "xdg-activation-v1-client-protocol.h"

namespace quillet {

namespace {

constexpr auto kTokenPatience = std::chrono::milliseconds(500);

struct DisplayDeleter {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
struct RegistryDeleter {
    void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};
struct ActivationDeleter {
    void operator()(xdg_activation_v1* activation) const { xdg_activation_v1_destroy(activation); }
};
struct TokenDeleter {
    void operator()(xdg_activation_token_v1* token) const {
        xdg_activation_token_v1_destroy(token);
    }
};

struct Found {
    std::unique_ptr<xdg_activation_v1, ActivationDeleter> activation;
    std::string token;
    bool done = false;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
    auto* found = static_cast<Found*>(data);
    if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0 && !found->activation) {
        found->activation.reset(static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1)));
    }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

void on_token_done(void* data, xdg_activation_token_v1*, const char* token) {
    auto* found = static_cast<Found*>(data);
    found->token = token;
    found->done = true;
}
constexpr xdg_activation_token_v1_listener kTokenListener{on_token_done};

// A token with neither serial nor surface: this start has no window and saw
// no input, and a serial it was never given makes the compositor refuse the
// token. The compositor then decides how far it trusts it.
std::string token_from_compositor() {
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) return {};
    std::unique_ptr<wl_display, DisplayDeleter> display(wl_display_connect(nullptr));
    if (!display) return {};
    Found found;
    std::unique_ptr<wl_registry, RegistryDeleter> registry(wl_display_get_registry(display.get()));
    wl_registry_add_listener(registry.get(), &kRegistryListener, &found);
    if (wl_display_roundtrip(display.get()) < 0 || !found.activation) return {};
    std::unique_ptr<xdg_activation_token_v1, TokenDeleter> token(
        xdg_activation_v1_get_activation_token(found.activation.get()));
    xdg_activation_token_v1_add_listener(token.get(), &kTokenListener, &found);
    xdg_activation_token_v1_commit(token.get());
    const auto give_up = std::chrono::steady_clock::now() + kTokenPatience;
    while (!found.done) {
        if (wl_display_flush(display.get()) < 0) return {};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{wl_display_get_fd(display.get()), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        if (wl_display_dispatch(display.get()) < 0) return {};
    }
    return found.token;
}

}  // namespace

std::string activation_token_for_this_start() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (const char* token = std::getenv(name); token != nullptr && *token != '\0') return token;
    }
    return token_from_compositor();
}

}  // namespace quillet
