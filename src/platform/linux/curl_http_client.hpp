#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "services/http_client.hpp"

namespace quillet {

struct CurlHttpOptions {
    // The only origin requests may reach: "scheme://host[:port]" (a path is ignored).
    std::string origin;
    HttpLimits limits;
    std::string user_agent;
    // Tests only: a PEM file of the certificates to trust instead of the
    // system's store. Empty in the program.
    std::string ca_file;
    // When set, the origin allowed at each check (it may change while the
    // program runs); `origin` is then only the one checked at creation.
    std::function<std::string()> live_origin;
};

// The HTTP service over libcurl, one worker thread per request. Fails when the
// origin is not an absolute http(s) address.
Result<std::unique_ptr<HttpClient>> make_curl_http_client(CurlHttpOptions options);

}  // namespace quillet
