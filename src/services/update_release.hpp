#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "services/update_version.hpp"

namespace quillet {

// What a release's signature vouches for besides the bytes: the minisign
// trusted comment "quillet <version> <target>", written by
//   minisign -S -t "quillet 0.5.0 linux-x86_64-bin" -m quillet
// The manifest's own `version` is signed by nobody, so only these decide
// whether a package may replace the running program.
struct SignedRelease {
    SemVer version;
    std::string version_text;
    std::string target;
};

// Strict: exactly three fields separated by single spaces, the first
// "quillet", the second a semantic version, the third a target name.
Result<SignedRelease> parse_signed_release(std::string_view trusted_comment);

// Accepts the release only when its version is the offered one (same text),
// strictly newer than `current`, and its target is the one the package was
// chosen under.
Result<void> check_signed_release(const SignedRelease& release, std::string_view offered_version,
                                  const SemVer& current, std::string_view target);

}  // namespace quillet
