#pragma once

#include "bridge/router.hpp"

namespace quillet {

struct App;

// The program's own commands, always available to the page:
//   get_openai_env_key          → string or null (null while another server than OpenAI is in use)
//   is_accessibility_trusted    → true
//   open_accessibility_settings → null
//   replace_selection {text}    → null, or the paste's French error string
// They run synchronously on the main thread. `app` must outlive `router`.
void register_program_commands(Router& router, App& app);

}  // namespace quillet
