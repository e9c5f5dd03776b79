#pragma once

#include <functional>
#include <string>

#include "core/result.hpp"

namespace quillet {

// Calls on the running copy, which owns `identifier` on the session bus as a
// GApplication. Plain GIO: the start that makes them loads nothing else.

// Activates its action "trigger" (capture now), without starting a copy (no
// bus activation). Fails with a French message when no copy runs.
Result<void> send_session_trigger(const std::string& identifier);

// When a copy owns the name: activates its action "present" (bring the
// window forward) with the activation token `token_for_this_start` gives
// (asked only then; empty: none). False when no copy answers: none runs, or
// one is on its way out.
bool ask_session_owner_to_present(const std::string& identifier,
                                  const std::function<std::string()>& token_for_this_start);

// GApplication's object path for an identifier.
std::string session_object_path(const std::string& identifier);

}  // namespace quillet
