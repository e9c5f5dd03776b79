#include "app/commands/endpoint_commands.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/api_endpoint.hpp"
#include "app/app.hpp"
#include "app/config.hpp"
#include "app/permission_table.hpp"
#include "app/shell.hpp"
#include "services/kv_store.hpp"
#include "services/origin_confirmation.hpp"
#include "services/worker_pool.hpp"

namespace quillet {

namespace {

constexpr std::string_view kStore = "endpoint.json";
constexpr std::string_view kChoiceKey = "choice";

Json state_json(const AppConfig& config) {
    const EndpointChoice choice = config.endpoint->choice();
    return Json{{"provider", provider_name(choice.provider)},
                {"origin", config.endpoint->active().serialize()},
                {"compatibleOrigin",
                 choice.compatible ? Json(choice.compatible->serialize()) : Json(nullptr)},
                {"openaiOrigin", config.openai_origin.serialize()}};
}

// The choice the page asks for, checked as untrusted input.
Result<EndpointChoice> requested_choice(const Json& args, const AppConfig& config) {
    constexpr std::string_view command = "endpoint.set";
    auto name = string_arg(args, "provider", command);
    if (!name) return tl::unexpected(name.error());
    const auto provider = provider_from_name(*name);
    if (!provider) return fail("Fournisseur inconnu : " + name->substr(0, 32));
    EndpointChoice choice = config.endpoint->choice();
    choice.provider = *provider;
    if (*provider == ProviderId::OpenAi) return choice;
    auto base = string_arg(args, "baseUrl", command);
    if (!base) return tl::unexpected(base.error());
    auto origin = parse_endpoint_base(*base);
    if (!origin) {
        return fail("Adresse de serveur refusée : " + origin.error().message +
                    " (https, ou http vers cette machine seulement : localhost, 127.0.0.1, [::1])");
    }
    if (*origin == config.openai_origin) {
        return fail("Adresse de serveur refusée : c'est celle d'OpenAI, choisissez OpenAI");
    }
    choice.compatible = *origin;
    return choice;
}

Origin active_of(const EndpointChoice& choice, const AppConfig& config) {
    return choice.provider == ProviderId::Compatible && choice.compatible ? *choice.compatible
                                                                          : config.openai_origin;
}

// After the user's yes: save, then (main thread) switch and reload the page.
void save_and_apply(App& app, WorkerPool& stores, EndpointChoice choice, Reply reply) {
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    const bool posted = stores.post([&app, choice, shared_reply] {
        auto saved = app.services.host_stores->set(
            kStore, kChoiceKey, OrderedJson::parse(endpoint_choice_to_json(choice).dump()));
        if (saved) saved = app.services.host_stores->save(kStore);
        (void)app.shell.run_on_main([&app, choice, shared_reply, saved]() {
            if (!saved) {
                (*shared_reply)(tl::unexpected(saved.error()));
                return;
            }
            app.config.endpoint->set(choice);
            (*shared_reply)(Json{{"changed", true}});
            // After the answer has left: the page starts again under the new policy.
            (void)app.shell.run_on_main([&app] { app.shell.reload_page(); });
        });
    });
    if (!posted) (*shared_reply)(fail("Le service s'arrête"));
}

}  // namespace

void register_endpoint_commands(Router& router, App& app, WorkerPool& stores) {
    // A configuration without a live endpoint (hand-made in tests) has only OpenAI.
    if (!app.config.endpoint) return;
    add_service_command(router, app.config, "endpoint.get",
                        [&app](const Json&, Reply reply) { reply(state_json(app.config)); });
    add_service_command(
        router, app.config, "endpoint.set", [&app, &stores](const Json& args, Reply reply) {
            auto choice = requested_choice(args, app.config);
            if (!choice) {
                reply(tl::unexpected(choice.error()));
                return;
            }
            const EndpointChoice current = app.config.endpoint->choice();
            const Origin target = active_of(*choice, app.config);
            if (target == app.config.endpoint->active() && choice->provider == current.provider) {
                reply(Json{{"changed", false}});
                return;
            }
            if (!app.services.host_stores || !app.services.origin_confirmation) {
                reply(fail("Le choix du serveur n'est pas disponible sur ce système"));
                return;
            }
            app.services.origin_confirmation->confirm(
                target.serialize(), [&app, &stores, wanted = *choice,
                                     reply = std::move(reply)](bool confirmed) mutable {
                    if (!confirmed) {
                        reply(Json{{"changed", false}});
                        return;
                    }
                    save_and_apply(app, stores, std::move(wanted), std::move(reply));
                });
        });
}

void load_endpoint_choice(App& app) {
    if (!app.config.endpoint || !app.services.host_stores) return;
    auto saved = app.services.host_stores->get(kStore, kChoiceKey);
    if (!saved || !*saved) return;
    app.config.endpoint->set(endpoint_choice_from_json(Json::parse((*saved)->dump())));
}

}  // namespace quillet
