#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillet {

// The origin of an absolute http(s) address: scheme, host and port, lower
// case, the scheme's default port left out when serialised.
struct Origin {
    std::string scheme;  // "http" or "https"
    std::string host;    // name, IPv4 address or [IPv6] literal
    std::uint16_t port = 0;

    std::string serialize() const;  // "https://api.openai.com", "http://127.0.0.1:8080"
    bool is_loopback() const;       // localhost, 127.0.0.0/8 or [::1]
    friend bool operator==(const Origin&, const Origin&) = default;
};

// Parses an absolute http or https address. Refused: other schemes, user
// information ("user@host"), an empty or malformed host or port, white space
// or control characters anywhere, and a path that does not start with "/",
// "?" or "#".
Result<Origin> parse_origin(std::string_view url);

}  // namespace quillet
