#pragma once

#include <optional>
#include <string>

namespace quillet {

// The OpenAI key given by the environment: `raw` is the variable's value as
// the process received it (nullptr when unset). Answers nullopt when it is
// unset, not valid UTF-8, or blank; otherwise the value without Unicode white
// space at either end. Pure.
std::optional<std::string> openai_key_from_env(const char* raw);

// openai_key_from_env on this process's OPENAI_API_KEY. Main thread (reads the
// process environment, which only the process itself could change).
std::optional<std::string> read_openai_env_key();

}  // namespace quillet
