#pragma once

#include <memory>
#include <string>

#include "app/instance.hpp"
#include "core/result.hpp"

namespace quillet {

// The session's one copy as a GApplication owning `identifier` on the
// session bus. A later start finds the name taken, asks the owner to activate
// (bring its window forward) and gets null once it answered; an owner that
// leaves without answering (it was exiting) leaves the name to this start. Requests reach the
// handler through the default main context, so the shell's loop must be running.
//
// A plain GApplication rather than a GtkApplication: the shell runs its own
// loop (no g_application_run), and a GtkApplication left that way warns at
// exit; it would add nothing here. Fails when there is no session bus.
Result<std::unique_ptr<SessionInstance>> claim_session_instance(const std::string& identifier);

}  // namespace quillet
