#include "services/opener.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace quillet {
namespace {

constexpr std::size_t kMaxUrlLength = 8192;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

}  // namespace

Result<void> check_openable_url(std::string_view url) {
    auto refuse = [](std::string why) { return fail("Adresse refusée par l'ouvreur : " + why); };
    if (url.empty() || url.size() > kMaxUrlLength) {
        return refuse("longueur invalide");
    }
    if (std::any_of(url.begin(), url.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
        return refuse("espace ou caractère de contrôle");
    }
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        !((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z')) ||
        !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon),
                     is_scheme_char)) {
        return refuse("adresse sans schéma");
    }
    std::string scheme;
    std::transform(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon),
                   std::back_inserter(scheme), lower);
    const std::string_view rest = url.substr(colon + 1);
    if (scheme == "http" || scheme == "https") {
        // An address with a host: "//" and at least one character of authority.
        if (rest.size() < 3 || rest.substr(0, 2) != "//" || rest[2] == '/') {
            return refuse("adresse web sans hôte");
        }
        return {};
    }
    if (scheme == "mailto" || scheme == "tel") {
        if (rest.empty()) {
            return refuse("adresse vide");
        }
        return {};
    }
    return refuse("schéma non pris en charge (" + scheme + ")");
}

}  // namespace quillet
