#pragma once

#include <span>
#include <string>
#include <string_view>

#include "bridge/router.hpp"

namespace quillet {

struct AppConfig;

// One row of the page's permissions over the host's service operations.
struct PermissionRow {
    std::string_view command;
    Permission::Access access;
    bool http_url_scope = false;  // `url` must lie under the API origin in use
};

// The table itself: what the page may invoke, and what is refused to it even
// though a service offers it. Operations not listed are refused too.
std::span<const PermissionRow> permission_table();

// The permission of a service operation as the table gives it, with the URL
// scope of the HTTP service bound to the API origin in use at each call.
Permission permission_for(std::string_view command, const AppConfig& config);

// Registers a service operation under the permission the table gives it.
// Services use this rather than Router::add, so that no service decides its
// own access.
void add_service_command(Router& router, const AppConfig& config, std::string command,
                         Handler handler);

}  // namespace quillet
