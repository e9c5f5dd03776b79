/*
 * Decides whether an update is offered and whether its package may be installed. check() reads the
 * manifest and keeps a newer package in pending_; download_and_install() works from that stored
 * offer, so a successful check that found one must come first. Installing validates the signature
 * and its signed release details, downloads the package, verifies its bytes and only then calls
 * the installer. Inner methods return bare reasons, and the public ones add the prefix for the
 * operation.
 */
#include "services/update_engine.hpp"

#include <string_view>

#include "services/update_release.hpp"

namespace quillet {
namespace {

constexpr std::string_view kCheckFailed = "Impossible de vérifier les mises à jour : ";
constexpr std::string_view kInstallFailed = "Impossible d'installer la mise à jour : ";

// Passes a success through unchanged and puts the prefix before an error's message, so each reason
// is worded once and prefixed once.
template <class T>
Result<T> prefixed(Result<T> result, std::string_view prefix) {
    if (!result) return fail(std::string(prefix) + result.error().message);
    return result;
}

// The setting is Base64 around the whole key file, whose second line is itself Base64, hence
// decoding here and again in the parser. Both failures give the same message, as both mean a bad
// configuration.
Result<MinisignPublicKey> configured_key(const std::string& base64) {
    if (base64.empty()) return fail("aucune clé publique n'est configurée");
    auto text = decode_base64(base64);
    if (!text) return fail("clé publique configurée illisible");
    auto key = parse_minisign_public_key(*text);
    if (!key) return fail("clé publique configurée illisible");
    return key;
}

}  // namespace

UpdateEngine::UpdateEngine(UpdaterSettings settings, std::unique_ptr<UpdateDownloader> downloader,
                           std::unique_ptr<UpdateInstaller> installer)
    : settings_(std::move(settings)),
      downloader_(std::move(downloader)),
      installer_(std::move(installer)) {}

Result<std::optional<UpdateInfo>> UpdateEngine::check(const DownloadProgress& progress) {
    return prefixed(check_inner(progress), kCheckFailed);
}

Result<void> UpdateEngine::download_and_install(const DownloadProgress& progress) {
    return prefixed(install_inner(progress), kInstallFailed);
}

Result<std::optional<UpdateInfo>> UpdateEngine::check_inner(const DownloadProgress& progress) {
    // Only the latest check's offer may be installed.
    pending_.reset();
    // An updater that could never install must not offer anything.
    if (auto key = configured_key(settings_.public_key_base64); !key) {
        return tl::unexpected(key.error());
    }
    auto current = parse_semver(settings_.current_version);
    if (!current) return fail("version courante invalide");

    auto body = downloader_->get(settings_.endpoint, settings_.manifest_limits, progress);
    if (!body) return tl::unexpected(body.error());
    // This view borrows the bytes of body, which must stay alive until parsing is done.
    std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    auto manifest = parse_update_manifest(text);
    if (!manifest) return tl::unexpected(manifest.error());
    // Comes before the version comparison, so a manifest without a usable package for these
    // targets is an error even when it offers nothing newer.
    auto package = select_update_package(*manifest, settings_.targets);
    if (!package) return tl::unexpected(package.error());

    // Equal precedence counts as up to date: with 1.4.0 running, a manifest for 1.4.0 or 1.3.9
    // gives an empty success and leaves pending_ empty.
    if (compare_precedence(manifest->version, *current) <= 0) return std::optional<UpdateInfo>{};
    pending_ = Pending{manifest->version_text, std::move(*package)};
    return std::optional<UpdateInfo>(UpdateInfo{manifest->version_text, settings_.current_version,
                                                manifest->pub_date, manifest->notes});
}

Result<void> UpdateEngine::install_inner(const DownloadProgress& progress) {
    // The offer is not cleared by installing, so a failed download can be tried again without a
    // new check.
    if (!pending_) return fail("aucune mise à jour n'a été proposée");
    auto key = configured_key(settings_.public_key_base64);
    if (!key) return tl::unexpected(key.error());

    // A signature that cannot match is refused before anything is downloaded.
    auto signature_text = decode_base64(pending_->package.signature);
    if (!signature_text) return fail("signature du paquet illisible");
    auto signature = parse_minisign_signature(*signature_text);
    if (!signature) return tl::unexpected(signature.error());
    if (signature->key_id != key->key_id) {
        return fail("paquet signé avec une autre clé (" + key_id_hex(signature->key_id) + ")");
    }
    // The manifest's version is nobody's word: the signed one decides, so that
    // an older signed package announced as newer is never put in place.
    if (auto vouched = verify_trusted_comment(*key, *signature); !vouched) return vouched;
    auto release = parse_signed_release(signature->trusted_comment);
    if (!release) return tl::unexpected(release.error());
    auto current = parse_semver(settings_.current_version);
    if (!current) return fail("version courante invalide");
    if (auto allowed =
            check_signed_release(*release, pending_->version, *current, pending_->package.target);
        !allowed) {
        return allowed;
    }

    auto package = downloader_->get(pending_->package.url, settings_.package_limits, progress);
    if (!package) return tl::unexpected(package.error());
    // Must stay between the download and the installer. The earlier checks covered the signature
    // and its comment, not these bytes, and the installer receives the very buffer that was
    // verified.
    if (auto verified = verify_minisign(*key, *signature, *package); !verified) return verified;
    return installer_->install(*package);
}

}  // namespace quillet
