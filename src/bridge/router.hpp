#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/permissions.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace quillet {

// Answers one call from the page. Called exactly once, on the main thread.
using Reply = std::function<void(Result<Json>)>;

// A command body. `args` is the JSON object the page sent (never null: an
// absent argument object arrives as {}). Synchronous bodies call `reply`
// before returning; asynchronous ones hand their work to a worker thread and
// reply later through Shell::run_on_main.
using Handler = std::function<void(const Json& args, Reply reply)>;

// One table from command name to body and permission. The page's calls go
// through dispatch(): unknown names get "not found", names that the
// permission table refuses (or whose scope check fails) get the permission
// error, and in both cases nothing runs.
class Router {
public:
    void add(std::string name, Permission permission, Handler handler);

    // Names compare exactly and case-sensitively.
    void dispatch(std::string_view name, const Json& args, Reply reply) const;

    bool contains(std::string_view name) const;

private:
    struct Entry {
        Permission permission;
        Handler handler;
    };
    std::map<std::string, Entry, std::less<>> entries_;
};

// Argument helpers: the error names the argument and the command.
Result<std::string> string_arg(const Json& args, std::string_view name, std::string_view command);
Result<bool> bool_arg(const Json& args, std::string_view name, std::string_view command);
Result<std::optional<std::string>> optional_string_arg(const Json& args, std::string_view name,
                                                       std::string_view command);

}  // namespace quillet
