#pragma once

#include "app/commands/service_commands.hpp"

namespace quillet {

// The service commands by concern; register_service_commands calls each for
// the services that are present. Main thread, before the window exists.
void register_http_commands(Router& router, App& app);
void register_file_commands(Router& router, App& app, ServiceWorkers& workers);
void register_store_commands(Router& router, App& app, ServiceWorkers& workers);
void register_credential_commands(Router& router, App& app, ServiceWorkers& workers);
void register_opener_commands(Router& router, App& app);
void register_process_commands(Router& router, App& app);
void register_autostart_commands(Router& router, App& app, ServiceWorkers& workers);

}  // namespace quillet
