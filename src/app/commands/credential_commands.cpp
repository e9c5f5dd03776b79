#include "app/commands/service_command_groups.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/commands/command_replies.hpp"
#include "app/config.hpp"
#include "app/permission_table.hpp"
#include "services/credentials.hpp"

namespace quillet {

namespace {

constexpr std::size_t kMaxApiKeyLength = 4096;

// The key storage of the API origin in use when the call arrives: OpenAI's
// own, or the one bound to the compatible server's origin. Null: none.
struct KeyStorage {
    Credentials* storage = nullptr;
    std::shared_ptr<Credentials> owned;
};

KeyStorage key_storage_for(App& app, const Origin& origin) {
    if (origin == app.config.openai_origin) return {app.services.credentials.get(), nullptr};
    if (!app.services.endpoint_credentials) return {};
    std::shared_ptr<Credentials> made = app.services.endpoint_credentials(origin);
    return {made.get(), made};
}

Origin origin_in_use(const App& app) {
    return app.config.endpoint ? app.config.endpoint->active() : app.config.openai_origin;
}

}  // namespace

void register_credential_commands(Router& router, App& app, ServiceWorkers& workers) {
    add_service_command(router, app.config, "credentials.get_api_key",
                        [&app, &workers](const Json&, Reply reply) {
                            reply_from(app, workers.blocking(), std::move(reply),
                                       [&app, origin = origin_in_use(app)]() -> Result<Json> {
                                           auto storage = key_storage_for(app, origin);
                                           if (!storage.storage) return Json(nullptr);
                                           auto key = storage.storage->read();
                                           if (!key) {
                                               return tl::unexpected(key.error());
                                           }
                                           return *key ? Json(std::move(**key)) : Json(nullptr);
                                       });
                        });
    add_service_command(
        router, app.config, "credentials.set_api_key",
        [&app, &workers](const Json& args, Reply reply) {
            auto key = string_arg(args, "key", "credentials.set_api_key");
            if (!key) {
                reply(tl::unexpected(key.error()));
                return;
            }
            if (key->empty() || key->size() > kMaxApiKeyLength) {
                reply(fail(
                    arg_problem("key", "credentials.set_api_key", "expected a non-empty key")));
                return;
            }
            reply_from(
                app, workers.blocking(), std::move(reply),
                [&app, key = std::move(*key), origin = origin_in_use(app)]() -> Result<Json> {
                    auto storage = key_storage_for(app, origin);
                    if (!storage.storage) {
                        return fail(
                            "Impossible d'enregistrer la clé API : aucun trousseau pour ce "
                            "serveur sur ce système.");
                    }
                    return null_or_error(storage.storage->write(key));
                });
        });
    add_service_command(router, app.config, "credentials.delete_api_key",
                        [&app, &workers](const Json&, Reply reply) {
                            reply_from(app, workers.blocking(), std::move(reply),
                                       [&app, origin = origin_in_use(app)]() -> Result<Json> {
                                           auto storage = key_storage_for(app, origin);
                                           if (!storage.storage) return Json(nullptr);
                                           return null_or_error(storage.storage->remove());
                                       });
                        });
}

}  // namespace quillet
