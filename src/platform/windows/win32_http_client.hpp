#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "services/http_client.hpp"

namespace quillet {

struct WinHttpOptions {
    // The only origin requests may reach: "scheme://host[:port]" (a path is ignored).
    std::string origin;
    HttpLimits limits;
    std::string user_agent;
    // When set, the origin allowed at each check (it may change while the
    // program runs); `origin` is then only the one checked at creation.
    std::function<std::string()> live_origin;
    // False: the proxy as a system without WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
    // finds it (tests take that path where the automatic one is not served).
    bool automatic_proxy = true;
};

// The HTTP service over WinHTTP (synchronous calls, one worker thread per
// request), TLS verified against the user's certificate stores. Redirects are
// never followed by WinHTTP itself: each hop is checked against the origin
// first. Fails when the origin is not an absolute http(s) address.
Result<std::unique_ptr<HttpClient>> make_win32_http_client(WinHttpOptions options);

}  // namespace quillet
