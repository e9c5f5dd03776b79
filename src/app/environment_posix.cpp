#include <cstdlib>

#include "app/environment.hpp"

namespace quillet {

std::optional<std::string> read_environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool set_environment_variable(const char* name, const std::optional<std::string>& value) {
    return value ? setenv(name, value->c_str(), 1) == 0 : unsetenv(name) == 0;
}

}  // namespace quillet
