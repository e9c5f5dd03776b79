/*
 * Turns the manifest's JSON into a typed structure and picks one package from it. Parsing checks
 * the version, the optional texts and that the platforms form an object, but moves each platform
 * entry over unchecked. Selection validates just the entry it chooses, so a malformed entry for
 * another target does no harm. Failures come back as results with a French message.
 */
#include "services/update_manifest.hpp"

namespace quillet {
namespace {

// A missing member and an explicit null both give an empty optional. Any other type that is not a
// string is an error; the test must come before get, which throws on a wrong type.
Result<std::optional<std::string>> optional_string(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string())
        return fail(std::string("manifeste : « ") + name + " » n'est pas un texte");
    return std::optional<std::string>(it->get<std::string>());
}

bool starts_with_https(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() <= kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return false;
    }
    return true;
}

}  // namespace

Result<UpdateManifest> parse_update_manifest(std::string_view json_text) {
    // With exceptions off, bad JSON yields a discarded value, which has to be tested before the
    // document is used.
    Json doc = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return fail("manifeste : JSON invalide");
    if (!doc.is_object()) return fail("manifeste : un objet est attendu");

    UpdateManifest manifest;
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string()) {
        return fail("manifeste : « version » manquante");
    }
    manifest.version_text = version->get<std::string>();
    auto parsed = parse_semver(manifest.version_text);
    if (!parsed) return fail("manifeste : " + parsed.error().message);
    manifest.version = std::move(*parsed);

    auto notes = optional_string(doc, "notes");
    if (!notes) return tl::unexpected(notes.error());
    manifest.notes = std::move(*notes);
    auto date = optional_string(doc, "pub_date");
    if (!date) return tl::unexpected(date.error());
    manifest.pub_date = std::move(*date);

    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) {
        return fail("manifeste : « platforms » manquant");
    }
    for (auto& [name, entry] : platforms->items()) {
        // Moving empties the entries inside doc, which is not read again afterwards.
        manifest.platforms.emplace(name, std::move(entry));
    }
    return manifest;
}

Result<UpdatePackage> select_update_package(const UpdateManifest& manifest,
                                            std::span<const std::string> targets) {
    // The order of targets decides, not the order in the manifest: for targets A then B, a
    // manifest listing both gives A, and one listing only B gives B. A listed but invalid entry
    // ends the search with an error instead of falling back to the next target.
    for (const auto& target : targets) {
        auto it = manifest.platforms.find(target);
        if (it == manifest.platforms.end()) continue;
        const Json& entry = it->second;
        if (!entry.is_object()) return fail("manifeste : entrée « " + target + " » invalide");
        auto url = entry.find("url");
        auto signature = entry.find("signature");
        if (url == entry.end() || !url->is_string() || signature == entry.end() ||
            !signature->is_string()) {
            return fail("manifeste : « url » ou « signature » manquant pour « " + target + " »");
        }
        // Keeps the matched target name with the package, since the engine later compares it with
        // the target in the signed comment.
        UpdatePackage package{url->get<std::string>(), signature->get<std::string>(), target};
        if (!starts_with_https(package.url)) {
            return fail("manifeste : l'adresse du paquet n'est pas en https");
        }
        return package;
    }
    return fail("manifeste : aucun paquet pour cette plateforme");
}

}  // namespace quillet
