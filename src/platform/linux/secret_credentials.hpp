#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "services/credentials.hpp"

namespace quillet {

// An API key in the Secret Service (libsecret): one item of the schema named
// after `identifier`, in the default collection, whose attributes name the
// origin the key belongs to ("account" = "api-key", "origin" = `origin`), so
// that a key is only ever looked up for its own server. `openai`: this is
// OpenAI's key, which earlier versions kept without an origin ("account" =
// "openai-api-key"); such an item is moved to the new form when first read.
// Blocking calls (see Credentials). Once `cancellable` (kept, may be null) is
// cancelled, a call in progress gives up at once and later ones fail: a
// Secret Service that never answers (a hung daemon, a prompt nobody sees)
// must not hold quillet's exit.
std::unique_ptr<Credentials> make_secret_credentials(std::string identifier, std::string origin,
                                                     bool openai,
                                                     GCancellable* cancellable = nullptr);

}  // namespace quillet
