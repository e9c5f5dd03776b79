#include "app/commands/updater_commands.hpp"

#include "app/app.hpp"
#include "app/permission_table.hpp"
#include "services/updater.hpp"

namespace quillet {
namespace {

Json describe(const UpdateInfo& info) {
    auto optional = [](const std::optional<std::string>& s) {
        return s ? Json(*s) : Json(nullptr);
    };
    return Json{{"version", info.version},
                {"currentVersion", info.current_version},
                {"date", optional(info.date)},
                {"body", optional(info.body)}};
}

}  // namespace

void register_updater_commands(Router& router, App& app) {
    add_service_command(router, app.config, "updater.check", [&app](const Json&, Reply reply) {
        if (!app.services.updater) {
            reply(fail("Impossible de vérifier les mises à jour : service indisponible"));
            return;
        }
        app.services.updater->check([reply](Result<std::optional<UpdateInfo>> result) {
            if (!result) {
                reply(tl::unexpected(result.error()));
            } else {
                reply(*result ? describe(**result) : Json(nullptr));
            }
        });
    });
    add_service_command(
        router, app.config, "updater.download_and_install", [&app](const Json&, Reply reply) {
            if (!app.services.updater) {
                reply(fail("Impossible d'installer la mise à jour : service indisponible"));
                return;
            }
            app.services.updater->download_and_install([reply](Result<void> result) {
                if (!result) {
                    reply(tl::unexpected(result.error()));
                } else {
                    reply(Json(nullptr));
                }
            });
        });
}

}  // namespace quillet
