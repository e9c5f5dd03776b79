#pragma once

#include <memory>
#include <string>

#include "services/update_engine.hpp"

namespace quillet {

// HTTPS GET into memory over WinHTTP: TLS verified against the user's
// certificate stores, https only (each redirect checked before it is
// followed, at most 5), a 200 answer required, the size and time limits of
// each call enforced while receiving.
std::unique_ptr<UpdateDownloader> make_win32_update_downloader(std::string user_agent);

}  // namespace quillet
