#pragma once

#include <string>

#include "core/result.hpp"
#include "platform/portal/portal_bus.hpp"

namespace quillet::portal {

// The host registry of newer portals (org.freedesktop.host.portal.Registry,
// from 1.19.4): an unsandboxed program tells its app id once, before any
// other portal call, and portals from 1.21 refuse GlobalShortcuts to one that
// did not. The id must be the installed desktop file's name.
inline constexpr const char* kHostRegistry = "org.freedesktop.host.portal.Registry";

// Whether the portal object offers the registry (by introspection: the
// interface has no version property everywhere).
bool has_host_registry(Bus& bus);

// Register(app_id, {}).
Result<void> register_host_app(Bus& bus, const std::string& app_id);

}  // namespace quillet::portal
