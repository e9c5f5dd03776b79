#pragma once

#include <memory>
#include <string>

#include "services/credentials.hpp"

namespace quillet {

// The API key in the Secret Service (libsecret): one item of the schema named
// after `identifier`, in the default collection. Blocking calls (see Credentials).
std::unique_ptr<Credentials> make_secret_credentials(std::string identifier);

}  // namespace quillet
