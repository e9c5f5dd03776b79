#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace quillet::sway {

// sway's IPC socket ($SWAYSOCK): one request, one answer, on a fresh
// connection each time (calls are rare: a binding at start, a focus query per
// capture). Any thread.
enum class Message : std::uint32_t { RunCommand = 0, GetTree = 4, GetVersion = 7 };

// The socket named by $SWAYSOCK, or empty when it is not set.
std::string socket_path();

Result<Json> call(const std::string& socket, Message type, std::string_view payload);

// Runs sway commands; fails with sway's own error when one is refused.
Result<void> run_command(const std::string& socket, std::string_view command);

}  // namespace quillet::sway
