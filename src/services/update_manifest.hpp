#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "services/update_version.hpp"

namespace quillet {

// One package of the manifest: where to download it, its minisign signature
// (the Base64 of the .minisig file) and the target name it was listed under.
struct UpdatePackage {
    std::string url;
    std::string signature;
    std::string target;
};

// The update manifest ("latest.json"): the offered version, its notes and
// date, and one package per target name.
struct UpdateManifest {
    SemVer version;
    std::string version_text;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // Raw entries; checked only when selected (a manifest may carry targets
    // this build does not know).
    std::map<std::string, Json, std::less<>> platforms;
};

// Refuses anything that is not an object with a valid `version` string, an
// optional `notes` and `pub_date` string, and a `platforms` object.
Result<UpdateManifest> parse_update_manifest(std::string_view json_text);

// The package of the first of `targets` (most specific first) that the
// manifest lists. Fails when none is listed, or when the chosen entry is not
// an object with string `url` and `signature`, or its url is not https.
Result<UpdatePackage> select_update_package(const UpdateManifest& manifest,
                                            std::span<const std::string> targets);

}  // namespace quillet
