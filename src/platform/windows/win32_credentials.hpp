#pragma once

#include <memory>
#include <string>

#include "services/credentials.hpp"

namespace quillet {

// The API key as one generic credential of the Credential Manager, named
// "<identifier>/openai-api-key", stored for the user's log-on session and
// later ones (CRED_PERSIST_LOCAL_MACHINE: this machine, not roaming).
std::unique_ptr<Credentials> make_win32_credentials(const std::string& identifier);

}  // namespace quillet
