#include "services/http_request_checks.hpp"

#include <algorithm>
#include <array>

namespace quillet {

namespace {

constexpr std::size_t kMaxUrlBytes = 16384;
constexpr std::size_t kMaxHeaderNameBytes = 256;

constexpr std::array<std::string_view, 7> kMethods = {"GET",   "HEAD",   "POST",   "PUT",
                                                      "PATCH", "DELETE", "OPTIONS"};
constexpr std::array<std::string_view, 6> kTransportHeaders = {
    "host", "content-length", "transfer-encoding", "connection", "expect", "upgrade"};

bool is_token(std::string_view text) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

tl::unexpected<Error> refuse_address(std::string_view why) {
    return fail(std::string(kHttpScopePrefix) + " : " + std::string(why));
}

Result<void> check_url_text(std::string_view url) {
    if (url.empty() || url.size() > kMaxUrlBytes || std::any_of(url.begin(), url.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\';
        })) {
        return refuse_address("adresse mal formée");
    }
    return {};
}

Result<HttpOrigin> origin_of(const HttpUrlParts& url) {
    if (url.has_user_info) return refuse_address("identifiants dans l'adresse");
    HttpOrigin origin{ascii_lower(url.scheme), ascii_lower(url.host), url.port};
    if (origin.scheme != "http" && origin.scheme != "https") {
        return refuse_address("schéma non autorisé");
    }
    if (origin.host.empty()) return refuse_address("adresse incomplète");
    if (origin.port == 0) origin.port = origin.scheme == "https" ? 443 : 80;
    return origin;
}

Result<void> check_scope(const HttpUrlParts& url, const HttpOrigin& allowed) {
    auto origin = origin_of(url);
    if (!origin) return tl::unexpected(origin.error());
    if (!(*origin == allowed)) return refuse_address("hors de l'origine autorisée");
    return {};
}

Result<void> check_request(const HttpRequest& request) {
    if (!contains(kMethods, request.method)) {
        return fail("Méthode HTTP refusée : " + request.method.substr(0, 16));
    }
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name) || name.size() > kMaxHeaderNameBytes) {
            return fail("En-tête HTTP refusé : nom invalide");
        }
        if (contains(kTransportHeaders, ascii_lower(name))) {
            return fail("En-tête HTTP refusé : " + name);
        }
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return fail("En-tête HTTP refusé : valeur invalide pour " + name);
        }
    }
    return {};
}

}  // namespace quillet
