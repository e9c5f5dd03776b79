#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "services/http_client.hpp"

namespace quillet {

// An address's parts as the HTTP client's own URL parser read them, so that
// the checks and the connection cannot disagree about where a request goes.
struct HttpUrlParts {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;  // 0: the scheme's default
    bool has_user_info = false;
};

// The scheme, host and port that requests may reach.
struct HttpOrigin {
    std::string scheme;  // "http" or "https"
    std::string host;    // lower case
    std::uint16_t port = 0;
    bool operator==(const HttpOrigin&) const = default;
};

// A refusal of an address: the text begins with kHttpScopePrefix.
tl::unexpected<Error> refuse_address(std::string_view why);

// Whether `url` may be handed to a URL parser at all: not empty, bounded, and
// without spaces, control characters or backslashes (which some parsers read
// as a slash and others as part of a name).
Result<void> check_url_text(std::string_view url);

// The origin of an absolute http(s) address, lower case and with its port;
// refused for another scheme, an empty host, or a user name or password in
// the address (they would be sent as credentials to whoever answers).
Result<HttpOrigin> origin_of(const HttpUrlParts& url);

// Whether `url` is an address under `allowed`.
Result<void> check_scope(const HttpUrlParts& url, const HttpOrigin& allowed);

// Whether the method and headers of `request` may be sent: a known method,
// header names that are tokens, values without line breaks, and none of the
// headers that frame the message or name the peer (the transport's own).
Result<void> check_request(const HttpRequest& request);

// `text` with its ASCII letters in lower case.
std::string ascii_lower(std::string_view text);

}  // namespace quillet
