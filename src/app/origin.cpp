#include "app/origin.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quillet {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

bool valid_reg_name(std::string_view host) {
    if (host.empty() || host.front() == '.' || host.front() == '-') return false;
    return std::all_of(host.begin(), host.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

bool valid_ipv6_literal(std::string_view host) {
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    const auto inner = host.substr(1, host.size() - 2);
    return std::all_of(inner.begin(), inner.end(),
                       [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
}

// Four decimal parts of 0 to 255 without leading zeros, the first 127: a name
// that merely begins with "127." (127.attacker.example) is a name like any other.
bool is_ipv4_loopback(std::string_view host) {
    int parts = 0;
    int first = -1;
    std::size_t start = 0;
    for (;;) {
        const auto dot = host.find('.', start);
        const auto part = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) {
            return false;
        }
        unsigned value = 0;
        const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (ec != std::errc{} || ptr != part.data() + part.size() || value > 255) return false;
        if (++parts == 1) first = static_cast<int>(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4 && first == 127;
}

}  // namespace

std::string Origin::serialize() const {
    std::string out = scheme + "://" + host;
    if (port != default_port(scheme)) out += ":" + std::to_string(port);
    return out;
}

bool Origin::is_loopback() const {
    return host == "localhost" || host == "[::1]" || is_ipv4_loopback(host);
}

Result<Origin> parse_origin(std::string_view url) {
    if (std::any_of(url.begin(), url.end(),
                    [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
        return fail("address has white space or control characters");
    }
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return fail("address is not absolute");
    Origin origin;
    origin.scheme = lower(url.substr(0, sep));
    if (origin.scheme != "http" && origin.scheme != "https")
        return fail("address is not http or https");
    const auto rest = url.substr(sep + 3);
    const auto end = rest.find_first_of("/?#\\");
    if (end != std::string_view::npos && rest[end] == '\\') return fail("address has a backslash");
    const auto authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos)
        return fail("address carries user information");

    std::string_view host = authority;
    std::string_view port_text;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return fail("malformed host");
        host = authority.substr(0, close + 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail("malformed host");
            port_text = after.substr(1);
        }
        if (!valid_ipv6_literal(host)) return fail("malformed host");
    } else {
        const auto colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port_text = authority.substr(colon + 1);
        }
        if (!valid_reg_name(host)) return fail("malformed host");
    }
    origin.host = lower(host);
    origin.port = default_port(origin.scheme);
    if (!port_text.empty()) {
        unsigned value = 0;
        const auto [ptr, ec] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (ec != std::errc{} || ptr != port_text.data() + port_text.size() || value == 0 ||
            value > 65535) {
            return fail("malformed port");
        }
        origin.port = static_cast<std::uint16_t>(value);
    } else if (authority.ends_with(':')) {
        return fail("malformed port");
    }
    return origin;
}

}  // namespace quillet
