#pragma once

#include <memory>
#include <string>

#include "services/credentials.hpp"

namespace quillet {

// The API key as one generic credential of the Credential Manager, named
// "<identifier>/openai-api-key", stored for the user's log-on session and
// later ones (CRED_PERSIST_LOCAL_MACHINE: this machine, not roaming).
std::unique_ptr<Credentials> make_win32_credentials(const std::string& identifier);

// The key of an OpenAI-compatible server, "<identifier>/api-key/<origin>": a
// key never serves another server than the one it was given for.
std::unique_ptr<Credentials> make_win32_endpoint_credentials(const std::string& identifier,
                                                             const std::string& origin);

}  // namespace quillet
