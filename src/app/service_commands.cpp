#include "app/service_commands.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/config.hpp"
#include "app/endpoint_commands.hpp"
#include "app/permission_table.hpp"
#include "app/shell.hpp"
#include "app/updater_commands.hpp"
#include "services/autostart.hpp"
#include "services/credentials.hpp"
#include "services/http_client.hpp"
#include "services/kv_store.hpp"
#include "services/opener.hpp"
#include "services/process_control.hpp"
#include "services/save_dialog.hpp"
#include "services/text_files.hpp"

namespace quillet {

ServiceWorkers::ServiceWorkers() : stores_(1), blocking_(2) {}

void ServiceWorkers::stop() {
    stores_.stop();
    blocking_.stop();
}

namespace {

constexpr std::size_t kMaxApiKeyLength = 4096;
constexpr std::size_t kMaxHeaders = 100;
constexpr std::size_t kMaxFilters = 8;
constexpr std::size_t kMaxExtensions = 16;
constexpr std::int64_t kMaxTimeoutMs = 3'600'000;

std::string arg_problem(std::string_view name, std::string_view command, std::string_view what) {
    return "invalid args `" + std::string(name) + "` for command `" + std::string(command) +
           "`: " + std::string(what);
}

// Runs `work` on `pool` and replies with its result on the main thread.
void reply_from(App& app, WorkerPool& pool, Reply reply, std::function<Result<Json>()> work) {
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    const bool posted = pool.post([&app, shared_reply, work = std::move(work)] {
        auto result = work();
        // Dropped when the loop has ended: nobody is left to answer.
        (void)app.shell.run_on_main([shared_reply, result = std::move(result)]() mutable {
            (*shared_reply)(std::move(result));
        });
    });
    if (!posted) {
        (*shared_reply)(fail("Le service s'arrête"));
    }
}

// Answers on the main thread, from any thread.
Reply on_main(App& app, Reply reply) {
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    return [&app, shared_reply](Result<Json> result) {
        (void)app.shell.run_on_main([shared_reply, result = std::move(result)]() mutable {
            (*shared_reply)(std::move(result));
        });
    };
}

void answer_void(Result<void> done, Reply& reply) {
    if (!done) {
        reply(tl::unexpected(done.error()));
    } else {
        reply(Json(nullptr));
    }
}

Result<Json> null_or_error(Result<void> done) {
    if (!done) {
        return tl::unexpected(done.error());
    }
    return Json(nullptr);
}

Json headers_json(const HttpHeaders& headers) {
    Json list = Json::array();
    for (const auto& [name, value] : headers) {
        list.push_back(Json::array({name, value}));
    }
    return list;
}

Result<std::uint64_t> rid_arg(const Json& args, std::string_view command) {
    const auto it = args.find("rid");
    if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0) {
        return fail(arg_problem("rid", command, "expected a positive integer"));
    }
    return it->get<std::uint64_t>();
}

Result<HttpRequest> http_request_args(const Json& args) {
    constexpr std::string_view command = "http.fetch";
    HttpRequest request;
    auto method = string_arg(args, "method", command);
    if (!method) {
        return tl::unexpected(method.error());
    }
    request.method = *method;
    std::transform(request.method.begin(), request.method.end(), request.method.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
    auto url = string_arg(args, "url", command);
    if (!url) {
        return tl::unexpected(url.error());
    }
    request.url = *url;
    if (const auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
        if (!headers->is_array() || headers->size() > kMaxHeaders) {
            return fail(arg_problem("headers", command, "expected a list of [name, value] pairs"));
        }
        for (const auto& pair : *headers) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string()) {
                return fail(
                    arg_problem("headers", command, "expected a list of [name, value] pairs"));
            }
            request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    auto body = optional_string_arg(args, "body", command);
    if (!body) {
        return tl::unexpected(body.error());
    }
    request.body = body->value_or("");
    if (const auto timeout = args.find("timeoutMs"); timeout != args.end() && !timeout->is_null()) {
        if (!timeout->is_number_integer() || timeout->get<std::int64_t>() <= 0 ||
            timeout->get<std::int64_t>() > kMaxTimeoutMs) {
            return fail(arg_problem("timeoutMs", command, "expected a positive integer"));
        }
        request.head_timeout = std::chrono::milliseconds(timeout->get<std::int64_t>());
    }
    return request;
}

bool is_extension(const std::string& text) {
    return !text.empty() && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

Result<SaveDialogOptions> save_dialog_args(const Json& args) {
    constexpr std::string_view command = "dialog.save";
    SaveDialogOptions options;
    auto default_path = optional_string_arg(args, "defaultPath", command);
    if (!default_path) {
        return tl::unexpected(default_path.error());
    }
    if (*default_path) {
        // Only a file name is proposed: the user picks the folder.
        const std::string& path = **default_path;
        const auto slash = path.find_last_of("/\\");
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name == "." || name == ".." || name.size() > 255 ||
            name.find('\0') != std::string::npos) {
            name.clear();
        }
        options.suggested_name = std::move(name);
    }
    if (const auto filters = args.find("filters"); filters != args.end() && !filters->is_null()) {
        const auto bad = [&] {
            return fail(arg_problem("filters", command,
                                    "expected a list of {name, extensions} with plain extensions"));
        };
        if (!filters->is_array() || filters->size() > kMaxFilters) {
            return bad();
        }
        for (const auto& filter : *filters) {
            if (!filter.is_object() || !filter.contains("name") || !filter["name"].is_string() ||
                !filter.contains("extensions") || !filter["extensions"].is_array() ||
                filter["extensions"].size() > kMaxExtensions ||
                filter["name"].get_ref<const std::string&>().size() > 64) {
                return bad();
            }
            FileFilter parsed{filter["name"].get<std::string>(), {}};
            for (const auto& extension : filter["extensions"]) {
                if (!extension.is_string() || !is_extension(extension.get<std::string>())) {
                    return bad();
                }
                parsed.extensions.push_back(extension.get<std::string>());
            }
            options.filters.push_back(std::move(parsed));
        }
    }
    return options;
}

void register_opener(Router& router, App& app) {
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

void register_http(Router& router, App& app) {
    add_service_command(router, app.config, "http.fetch", [&app](const Json& args, Reply reply) {
        auto request = http_request_args(args);
        if (!request) {
            reply(tl::unexpected(request.error()));
            return;
        }
        app.services.http->fetch(std::move(*request),
                                 [answer = on_main(app, std::move(reply))](Result<HttpHead> head) {
                                     if (!head) {
                                         answer(tl::unexpected(head.error()));
                                         return;
                                     }
                                     answer(Json{{"rid", head->rid},
                                                 {"status", head->status},
                                                 {"statusText", head->status_text},
                                                 {"url", head->url},
                                                 {"headers", headers_json(head->headers)}});
                                 });
    });
    add_service_command(
        router, app.config, "http.read_body", [&app](const Json& args, Reply reply) {
            auto rid = rid_arg(args, "http.read_body");
            if (!rid) {
                reply(tl::unexpected(rid.error()));
                return;
            }
            app.services.http->read_body(*rid, [answer = on_main(app, std::move(reply))](
                                                   Result<std::string> body) {
                if (!body) {
                    answer(tl::unexpected(body.error()));
                    return;
                }
                // Invalid UTF-8 would make the answer unsendable: replace it.
                answer(Json::parse(
                    Json(std::move(*body)).dump(-1, ' ', false, Json::error_handler_t::replace)));
            });
        });
    add_service_command(router, app.config, "http.cancel", [&app](const Json& args, Reply reply) {
        auto rid = rid_arg(args, "http.cancel");
        if (!rid) {
            reply(tl::unexpected(rid.error()));
            return;
        }
        app.services.http->cancel(*rid);
        reply(Json(nullptr));
    });
}

void register_dialog_and_files(Router& router, App& app, ServiceWorkers& workers) {
    if (app.services.dialog) {
        add_service_command(
            router, app.config, "dialog.save", [&app](const Json& args, Reply reply) {
                auto options = save_dialog_args(args);
                if (!options) {
                    reply(tl::unexpected(options.error()));
                    return;
                }
                app.services.dialog->ask_save_path(
                    std::move(*options),
                    [&app, reply = std::move(reply)](Result<std::optional<std::string>> chosen) {
                        if (!chosen) {
                            reply(tl::unexpected(chosen.error()));
                            return;
                        }
                        if (!*chosen) {
                            reply(Json(nullptr));
                            return;
                        }
                        if (app.services.files) {
                            app.services.files->allow(**chosen);
                        }
                        reply(Json(**chosen));
                    });
            });
    }
    if (app.services.files) {
        add_service_command(
            router, app.config, "fs.write_text_file",
            [&app, &workers](const Json& args, Reply reply) {
                auto path = string_arg(args, "path", "fs.write_text_file");
                auto contents = string_arg(args, "contents", "fs.write_text_file");
                if (!path || !contents) {
                    reply(tl::unexpected(!path ? path.error() : contents.error()));
                    return;
                }
                reply_from(app, workers.blocking(), std::move(reply),
                           [&app, path = std::move(*path), contents = std::move(*contents)] {
                               return null_or_error(app.services.files->write_text(path, contents));
                           });
            });
    }
}

// One store operation: `path` names the store; `op` runs on the stores' queue.
using StoreOp =
    std::function<Result<Json>(KeyValueStores&, const std::string& path, const Json& args)>;

void add_store_command(Router& router, App& app, ServiceWorkers& workers, std::string command,
                       StoreOp op) {
    add_service_command(
        router, app.config, command,
        [&app, &workers, command, op = std::move(op)](const Json& args, Reply reply) {
            auto path = string_arg(args, "path", command);
            if (!path) {
                reply(tl::unexpected(path.error()));
                return;
            }
            if (auto named = KeyValueStores::check_name(*path); !named) {
                reply(tl::unexpected(named.error()));
                return;
            }
            reply_from(app, workers.stores(), std::move(reply),
                       [&app, op, path = std::move(*path), args] {
                           return op(*app.services.stores, path, args);
                       });
        });
}

Result<std::string> key_of(const Json& args, std::string_view command) {
    return string_arg(args, "key", command);
}

void register_stores(Router& router, App& app, ServiceWorkers& workers) {
    auto simple = [](Result<void> (KeyValueStores::*method)(std::string_view)) {
        return [method](KeyValueStores& stores, const std::string& path, const Json&) {
            return null_or_error((stores.*method)(path));
        };
    };
    add_store_command(router, app, workers, "store.load", simple(&KeyValueStores::open));
    add_store_command(router, app, workers, "store.clear", simple(&KeyValueStores::clear));
    add_store_command(router, app, workers, "store.reset", simple(&KeyValueStores::reset));
    add_store_command(router, app, workers, "store.reload", simple(&KeyValueStores::reload));
    add_store_command(router, app, workers, "store.save", simple(&KeyValueStores::save));
    add_store_command(
        router, app, workers, "store.get",
        [](KeyValueStores& stores, const std::string& path, const Json& args) -> Result<Json> {
            auto key = key_of(args, "store.get");
            if (!key) {
                return tl::unexpected(key.error());
            }
            auto value = stores.get(path, *key);
            if (!value) {
                return tl::unexpected(value.error());
            }
            return *value ? Json(**value) : Json(nullptr);
        });
    add_store_command(
        router, app, workers, "store.has",
        [](KeyValueStores& stores, const std::string& path, const Json& args) -> Result<Json> {
            auto key = key_of(args, "store.has");
            if (!key) {
                return tl::unexpected(key.error());
            }
            auto value = stores.get(path, *key);
            if (!value) {
                return tl::unexpected(value.error());
            }
            return Json(value->has_value());
        });
    add_store_command(
        router, app, workers, "store.set",
        [](KeyValueStores& stores, const std::string& path, const Json& args) -> Result<Json> {
            auto key = key_of(args, "store.set");
            if (!key) {
                return tl::unexpected(key.error());
            }
            const auto value = args.find("value");
            if (value == args.end()) {
                return fail(arg_problem("value", "store.set", "command is missing required key"));
            }
            return null_or_error(stores.set(path, *key, OrderedJson(*value)));
        });
    add_store_command(
        router, app, workers, "store.delete",
        [](KeyValueStores& stores, const std::string& path, const Json& args) -> Result<Json> {
            auto key = key_of(args, "store.delete");
            if (!key) {
                return tl::unexpected(key.error());
            }
            auto existed = stores.remove(path, *key);
            if (!existed) {
                return tl::unexpected(existed.error());
            }
            return Json(*existed);
        });
    add_store_command(
        router, app, workers, "store.keys",
        [](KeyValueStores& stores, const std::string& path, const Json&) -> Result<Json> {
            auto keys = stores.keys(path);
            if (!keys) {
                return tl::unexpected(keys.error());
            }
            return Json(*keys);
        });
    add_store_command(
        router, app, workers, "store.length",
        [](KeyValueStores& stores, const std::string& path, const Json&) -> Result<Json> {
            auto keys = stores.keys(path);
            if (!keys) {
                return tl::unexpected(keys.error());
            }
            return Json(keys->size());
        });
    add_store_command(
        router, app, workers, "store.values",
        [](KeyValueStores& stores, const std::string& path, const Json&) -> Result<Json> {
            auto all = stores.entries(path);
            if (!all) {
                return tl::unexpected(all.error());
            }
            Json values = Json::array();
            for (const auto& item : all->items()) {
                values.push_back(Json(item.value()));
            }
            return values;
        });
    add_store_command(
        router, app, workers, "store.entries",
        [](KeyValueStores& stores, const std::string& path, const Json&) -> Result<Json> {
            auto all = stores.entries(path);
            if (!all) {
                return tl::unexpected(all.error());
            }
            return Json(*all);
        });
}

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

void register_credentials(Router& router, App& app, ServiceWorkers& workers) {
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

void register_process(Router& router, App& app) {
    add_service_command(router, app.config, "process.restart", [&app](const Json&, Reply reply) {
        app.services.process->request_restart();
        reply(Json(nullptr));
        // The loop ends once this reply is on its way; run_host then releases
        // the window and the shortcut and starts the new copy.
        (void)app.shell.run_on_main([&app] { app.shell.quit(); });
    });
}

void register_autostart(Router& router, App& app, ServiceWorkers& workers) {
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
        register_opener(router, app);
    }
    if (app.services.http) {
        register_http(router, app);
    }
    register_dialog_and_files(router, app, *workers);
    if (app.services.stores) {
        register_stores(router, app, *workers);
    }
    if (app.services.process) {
        register_process(router, app);
    }
    if (app.services.autostart) {
        register_autostart(router, app, *workers);
    }
    if (app.services.credentials) {
        register_credentials(router, app, *workers);
    }
    register_endpoint_commands(router, app, workers->stores());
    // The updater comes later, from setup_host: its commands look it up per call.
    register_updater_commands(router, app);
    register_refused(router, app);
    return workers;
}

}  // namespace quillet
