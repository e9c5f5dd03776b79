#pragma once

#include "bridge/router.hpp"

namespace quillet {

struct App;
class WorkerPool;

// The API server commands, always registered (through the permission table):
//   endpoint.get → {provider, origin, compatibleOrigin, openaiOrigin}
//   endpoint.set {provider: "openai" | "compatible", baseUrl (compatible only)}
//     → {changed}. A compatible address must pass parse_endpoint_base. Any
//     change of origin is asked in the native dialog first; only the user's
//     "use this server" saves it, changes the scope and reloads the page.
// `stores` runs the save of the host's store. Main thread; `app` outlives `router`.
void register_endpoint_commands(Router& router, App& app, WorkerPool& stores);

// Takes the choice saved in the host's store (OpenAI when there is none or it
// cannot be read). Main thread, at start-up, before the page loads.
void load_endpoint_choice(App& app);

}  // namespace quillet
