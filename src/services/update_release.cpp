/*
 * Reads the product, version and target from a trusted comment and compares them with the offer.
 * Parsing accepts one exact form and checks no signature, so the comment must be verified before
 * its fields are relied on. The second step ties the signed version and target to the offer and
 * refuses anything not newer than the running program.
 */
#include "services/update_release.hpp"

#include <algorithm>
#include <vector>

namespace quillet {
namespace {

constexpr std::string_view kProduct = "quillet";
constexpr std::size_t kMaxTarget = 64;

bool is_target_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

}  // namespace

Result<SignedRelease> parse_signed_release(std::string_view trusted_comment) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = trusted_comment.find(' ', start);
        // At the last field space is npos, and substr cuts the huge count to what remains. Double
        // or trailing spaces produce empty fields, and the loop stops at a fourth field, which is
        // already too many.
        fields.push_back(trusted_comment.substr(start, space - start));
        if (space == std::string_view::npos || fields.size() > 3) break;
        start = space + 1;
    }
    const auto refused = [] {
        return fail(
            "commentaire de confiance inattendu (« quillet <version> <cible> » est attendu)");
    };
    if (fields.size() != 3 || fields[0] != kProduct) return refused();
    auto version = parse_semver(fields[1]);
    if (!version) return refused();
    const std::string_view target = fields[2];
    // The empty test is needed because all_of accepts an empty range.
    if (target.empty() || target.size() > kMaxTarget ||
        !std::all_of(target.begin(), target.end(), is_target_char)) {
        return refused();
    }
    return SignedRelease{std::move(*version), std::string(fields[1]), std::string(target)};
}

Result<void> check_signed_release(const SignedRelease& release, std::string_view offered_version,
                                  const SemVer& current, std::string_view target) {
    // Compares the text, not the precedence, so versions that differ only in build metadata do not
    // match.
    if (release.version_text != offered_version) {
        return fail("le paquet signé est la version " + release.version_text + ", pas " +
                    std::string(offered_version));
    }
    if (compare_precedence(release.version, current) <= 0) {
        return fail("le paquet signé (" + release.version_text +
                    ") n'est pas plus récent que la version installée");
    }
    if (release.target != target) {
        return fail("le paquet est signé pour « " + release.target + " », pas pour « " +
                    std::string(target) + " »");
    }
    return {};
}

}  // namespace quillet
