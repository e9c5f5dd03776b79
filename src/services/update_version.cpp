#include "services/update_version.hpp"

#include <algorithm>
#include <charconv>

namespace quillet {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// A numeric part: digits only, no leading zero (unless it is "0"), fits in 64 bits.
Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
    if (s.empty() || !all_digits(s)) return fail(std::string(what) + " n'est pas un nombre");
    if (s.size() > 1 && s[0] == '0') return fail(std::string(what) + " commence par un zéro");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) {
        return fail(std::string(what) + " est trop grand");
    }
    return value;
}

// Splits on '.', keeping empty pieces so that "1..2" is refused.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view rest = text;

    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        std::string_view build = rest.substr(plus + 1);
        for (std::string_view id : split_dots(build)) {
            if (id.empty()) return fail("version invalide : métadonnée de construction vide");
            for (char c : id) {
                if (!is_identifier_char(c)) return fail("version invalide : caractère interdit");
            }
        }
        v.build = std::string(build);
        rest = rest.substr(0, plus);
    }

    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (std::string_view id : split_dots(rest.substr(dash + 1))) {
            if (id.empty()) return fail("version invalide : identifiant de pré-version vide");
            for (char c : id) {
                if (!is_identifier_char(c)) return fail("version invalide : caractère interdit");
            }
            if (all_digits(id)) {
                auto n = parse_number(id, "version invalide : identifiant de pré-version");
                if (!n) return tl::unexpected(n.error());
                v.prerelease.emplace_back(*n);
            } else {
                v.prerelease.emplace_back(std::string(id));
            }
        }
        rest = rest.substr(0, dash);
    }

    auto core = split_dots(rest);
    if (core.size() != 3) return fail("version invalide : trois nombres attendus");
    auto major = parse_number(core[0], "version invalide : majeur");
    if (!major) return tl::unexpected(major.error());
    auto minor = parse_number(core[1], "version invalide : mineur");
    if (!minor) return tl::unexpected(minor.error());
    auto patch = parse_number(core[2], "version invalide : correctif");
    if (!patch) return tl::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;

    // A release outranks any of its pre-releases.
    if (a.prerelease.empty() != b.prerelease.empty()) {
        return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    std::size_t shared = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < shared; ++i) {
        const auto& x = a.prerelease[i];
        const auto& y = b.prerelease[i];
        // Numeric identifiers (index 0) rank below alphanumeric ones (index 1).
        if (x.index() != y.index()) return x.index() <=> y.index();
        if (x.index() == 0) {
            if (auto c = std::get<0>(x) <=> std::get<0>(y); c != 0) return c;
        } else {
            if (auto c = std::get<1>(x).compare(std::get<1>(y)); c != 0) {
                return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
            }
        }
    }
    return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace quillet
