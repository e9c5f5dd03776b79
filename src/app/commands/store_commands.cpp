#include "app/commands/service_command_groups.hpp"

#include <functional>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/commands/command_replies.hpp"
#include "app/config.hpp"
#include "app/permission_table.hpp"
#include "services/kv_store.hpp"

namespace quillet {

namespace {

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

}  // namespace

void register_store_commands(Router& router, App& app, ServiceWorkers& workers) {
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

}  // namespace quillet
