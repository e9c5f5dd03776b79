#include "app/commands/program_commands.hpp"

#include "app/app.hpp"
#include "app/capture_bindings.hpp"
#include "app/config.hpp"
#include "app/env_key.hpp"

namespace quillet {

void register_program_commands(Router& router, App& app) {
    router.add("get_openai_env_key", Permission::program(), [&app](const Json&, Reply reply) {
        // OPENAI_API_KEY is OpenAI's: never handed out while another server is in use.
        if (app.config.endpoint && app.config.endpoint->active() != app.config.openai_origin) {
            reply(Json(nullptr));
            return;
        }
        auto key = read_openai_env_key();
        reply(key ? Json(std::move(*key)) : Json(nullptr));
    });
    // No accessibility permission exists to ask for on this platform.
    router.add("is_accessibility_trusted", Permission::program(),
               [](const Json&, Reply reply) { reply(Json(true)); });
    router.add("open_accessibility_settings", Permission::program(),
               [](const Json&, Reply reply) { reply(Json(nullptr)); });
    router.add("replace_selection", Permission::program(), [&app](const Json& args, Reply reply) {
        auto text = string_arg(args, "text", "replace_selection");
        if (!text) {
            reply(tl::unexpected(text.error()));
            return;
        }
        auto pasted = replace_selection(app, *text);
        if (!pasted) {
            reply(tl::unexpected(pasted.error()));
            return;
        }
        reply(Json(nullptr));
    });
}

}  // namespace quillet
