#pragma once

#include <memory>
#include <string>

#include "services/update_engine.hpp"

namespace quillet {

struct UpdateDownloaderOptions {
    std::string user_agent;
    // Tests only: a PEM file of the certificates to trust instead of the
    // system's store. Empty in the program.
    std::string ca_file;
};

// HTTPS GET into memory over libcurl: TLS verified, https only (redirects
// included, at most 5), a 200 answer required, the size and time limits of
// each call enforced while receiving.
std::unique_ptr<UpdateDownloader> make_curl_update_downloader(UpdateDownloaderOptions options);

}  // namespace quillet
