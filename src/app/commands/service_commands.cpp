#include "app/commands/service_commands.hpp"

#include <string>

#include "app/app.hpp"
#include "app/commands/endpoint_commands.hpp"
#include "app/commands/service_command_groups.hpp"
#include "app/commands/updater_commands.hpp"
#include "app/config.hpp"
#include "app/permission_table.hpp"

namespace quillet {

ServiceWorkers::ServiceWorkers() : stores_(1), blocking_(2) {}

void ServiceWorkers::stop() {
    stores_.stop();
    blocking_.stop();
}

bool ServiceWorkers::stop_by(std::chrono::steady_clock::time_point deadline) {
    const bool stores_ended = stores_.stop_by(deadline);
    const bool blocking_ended = blocking_.stop_by(deadline);
    return stores_ended && blocking_ended;
}

namespace {

// Operations the services offer to the host only: the page is refused them
// by the permission table before anything runs.
void register_refused(Router& router, App& app) {
    for (const auto& row : permission_table()) {
        if (row.access == Permission::Access::Denied && !router.contains(row.command)) {
            add_service_command(router, app.config, std::string(row.command),
                                [](const Json&, Reply reply) { reply(fail("refusé")); });
        }
    }
}

}  // namespace

std::unique_ptr<ServiceWorkers> register_service_commands(Router& router, App& app) {
    auto workers = std::make_unique<ServiceWorkers>();
    add_service_command(router, app.config, "app.info", [&app](const Json&, Reply reply) {
        reply(Json{{"name", app.config.product_name},
                   {"version", app.config.version},
                   {"identifier", app.config.identifier}});
    });
    if (app.services.opener) {
        register_opener_commands(router, app);
    }
    if (app.services.http) {
        register_http_commands(router, app);
    }
    register_file_commands(router, app, *workers);
    if (app.services.stores) {
        register_store_commands(router, app, *workers);
    }
    if (app.services.process) {
        register_process_commands(router, app);
    }
    if (app.services.autostart) {
        register_autostart_commands(router, app, *workers);
    }
    if (app.services.credentials) {
        register_credential_commands(router, app, *workers);
    }
    register_endpoint_commands(router, app, workers->stores());
    // The updater comes later, from setup_host: its commands look it up per call.
    register_updater_commands(router, app);
    register_refused(router, app);
    return workers;
}

}  // namespace quillet
