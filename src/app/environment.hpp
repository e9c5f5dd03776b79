#pragma once

#include <optional>
#include <string>

namespace quillet {

// This process's environment variable `name` as UTF-8 (Windows: converted
// from UTF-16; a value that is not valid Unicode comes back with invalid
// UTF-8 in it, so that callers can refuse it), or nullopt when unset. One
// implementation file per system.
std::optional<std::string> read_environment_variable(const char* name);

// Sets (or, with nullopt, removes) a variable of this process's environment,
// so that read_environment_variable sees it. For tests.
bool set_environment_variable(const char* name, const std::optional<std::string>& value);

}  // namespace quillet
