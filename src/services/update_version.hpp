#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace quillet {

// A semantic version (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]). Build
// metadata is kept for display but plays no part in precedence.
struct SemVer {
    // A pre-release identifier: numeric ones compare as numbers and rank below
    // alphanumeric ones.
    using Identifier = std::variant<std::uint64_t, std::string>;

    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<Identifier> prerelease;
    std::string build;
};

// Strict parse: no leading "v", no leading zeros in numeric parts, no empty
// identifiers, numbers that fit in 64 bits. Malformed text is an error.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first; a pre-release ranks below its release; then the
// pre-release identifiers one by one, a shorter list ranking lower when all
// shared ones are equal. Build metadata is ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace quillet
