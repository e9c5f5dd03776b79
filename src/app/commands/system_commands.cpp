#include "app/commands/service_command_groups.hpp"

#include <utility>

#include "app/app.hpp"
#include "app/commands/command_replies.hpp"
#include "app/config.hpp"
#include "app/permission_table.hpp"
#include "app/shell.hpp"
#include "services/autostart.hpp"
#include "services/opener.hpp"
#include "services/process_control.hpp"

namespace quillet {

void register_opener_commands(Router& router, App& app) {
    add_service_command(router, app.config, "opener.open_url",
                        [&app](const Json& args, Reply reply) {
                            auto url = string_arg(args, "url", "opener.open_url");
                            if (!url) {
                                reply(tl::unexpected(url.error()));
                                return;
                            }
                            answer_void(app.services.opener->open_url(*url), reply);
                        });
}

void register_process_commands(Router& router, App& app) {
    add_service_command(router, app.config, "process.restart", [&app](const Json&, Reply reply) {
        app.services.process->request_restart();
        reply(Json(nullptr));
        // The loop ends once this reply is on its way; run_host then releases
        // the window and the shortcut and starts the new copy.
        (void)app.shell.run_on_main([&app] { app.shell.quit(); });
    });
}

void register_autostart_commands(Router& router, App& app, ServiceWorkers& workers) {
    add_service_command(
        router, app.config, "autostart.enable", [&app, &workers](const Json&, Reply reply) {
            reply_from(app, workers.blocking(), std::move(reply),
                       [&app] { return null_or_error(app.services.autostart->enable()); });
        });
    add_service_command(
        router, app.config, "autostart.disable", [&app, &workers](const Json&, Reply reply) {
            reply_from(app, workers.blocking(), std::move(reply),
                       [&app] { return null_or_error(app.services.autostart->disable()); });
        });
    add_service_command(
        router, app.config, "autostart.is_enabled", [&app, &workers](const Json&, Reply reply) {
            reply_from(app, workers.blocking(), std::move(reply), [&app]() -> Result<Json> {
                auto enabled = app.services.autostart->is_enabled();
                if (!enabled) {
                    return tl::unexpected(enabled.error());
                }
                return Json(*enabled);
            });
        });
}

}  // namespace quillet
