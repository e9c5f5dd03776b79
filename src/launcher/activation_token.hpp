#pragma once

#include <string>

namespace quillet {

// The token that lets the running copy's window come forward for this start:
// the one the launching desktop handed over (XDG_ACTIVATION_TOKEN on Wayland,
// DESKTOP_STARTUP_ID for startup notification), else on Wayland one asked of
// the compositor through xdg-activation. Empty when there is none.
std::string activation_token_for_this_start();

}  // namespace quillet
