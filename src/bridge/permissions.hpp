#pragma once

#include <functional>

#include "core/json.hpp"
#include "core/result.hpp"

namespace quillet {

// What the page may call. Enforced by the host before a body runs.
struct Permission {
    enum class Access {
        Program,  // the program's own commands: always available to the page
        Allowed,  // a service operation the page may use (see `scope`)
        Denied,   // host-only: the page is refused
    };
    Access access = Access::Denied;
    // Optional check of the arguments against the operation's scope (for
    // instance the HTTP service's URL scope). Runs before the body.
    std::function<Result<void>(const Json& args)> scope;

    static Permission program() { return {Access::Program, {}}; }
    static Permission allowed() { return {Access::Allowed, {}}; }
    static Permission scoped(std::function<Result<void>(const Json&)> check) {
        return {Access::Allowed, std::move(check)};
    }
    static Permission denied() { return {Access::Denied, {}}; }
};

}  // namespace quillet
