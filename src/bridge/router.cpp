#include "bridge/router.hpp"

#include <utility>

namespace quillet {

void Router::add(std::string name, Permission permission, Handler handler) {
    entries_.insert_or_assign(std::move(name), Entry{std::move(permission), std::move(handler)});
}

bool Router::contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

void Router::dispatch(std::string_view name, const Json& args, Reply reply) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) {
        reply(fail(std::string("command ") + std::string(name) + " not found"));
        return;
    }
    const Entry& entry = it->second;
    if (entry.permission.access == Permission::Access::Denied) {
        reply(fail("command " + std::string(name) + " not allowed"));
        return;
    }
    const Json empty = Json::object();
    const Json& call_args = args.is_null() ? empty : args;
    if (!call_args.is_object()) {
        reply(fail(std::string("invalid args for command ") + std::string(name) +
                   ": expected an object"));
        return;
    }
    if (entry.permission.scope) {
        if (auto allowed = entry.permission.scope(call_args); !allowed) {
            reply(
                fail("command " + std::string(name) + " not allowed: " + allowed.error().message));
            return;
        }
    }
    entry.handler(call_args, std::move(reply));
}

namespace {

std::string arg_error(std::string_view name, std::string_view command, std::string_view problem) {
    return "invalid args `" + std::string(name) + "` for command `" + std::string(command) +
           "`: " + std::string(problem);
}

}  // namespace

Result<std::string> string_arg(const Json& args, std::string_view name, std::string_view command) {
    const auto it = args.find(name);
    if (it == args.end()) return fail(arg_error(name, command, "command is missing required key"));
    if (!it->is_string()) return fail(arg_error(name, command, "expected a string"));
    return it->get<std::string>();
}

Result<bool> bool_arg(const Json& args, std::string_view name, std::string_view command) {
    const auto it = args.find(name);
    if (it == args.end()) return fail(arg_error(name, command, "command is missing required key"));
    if (!it->is_boolean()) return fail(arg_error(name, command, "expected a boolean"));
    return it->get<bool>();
}

Result<std::optional<std::string>> optional_string_arg(const Json& args, std::string_view name,
                                                       std::string_view command) {
    const auto it = args.find(name);
    if (it == args.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(arg_error(name, command, "expected a string or null"));
    return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace quillet
