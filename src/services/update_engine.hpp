#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "services/update_manifest.hpp"
#include "services/update_minisign.hpp"
#include "services/updater.hpp"

namespace quillet {

// Called during a download with the bytes received so far and the announced
// size (absent when the server does not give one). Returning false cancels.
using DownloadProgress =
    std::function<bool(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

struct DownloadLimits {
    std::uint64_t max_bytes = 0;
    std::chrono::seconds max_time{0};
};

// An HTTPS GET into memory. Implementations verify TLS, refuse any other
// scheme (redirects included), treat a status other than 200 as an error and
// stop as soon as `limits` are exceeded or `progress` asks to cancel.
// Blocking; called on the updater's worker thread only.
class UpdateDownloader {
public:
    virtual ~UpdateDownloader() = default;
    virtual Result<std::vector<std::uint8_t>> get(const std::string& url,
                                                  const DownloadLimits& limits,
                                                  const DownloadProgress& progress) = 0;
};

// Puts a verified package in place of the installed program. Must leave the
// installed program whole whatever happens: either exactly the old one or
// exactly the new one. Blocking; called on the updater's worker thread only.
class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;
    virtual Result<void> install(std::span<const std::uint8_t> package) = 0;
};

struct UpdaterSettings {
    std::string endpoint;              // the manifest's https address
    std::string public_key_base64;     // Base64 of the minisign public key file
    std::string current_version;       // the running program's version
    std::vector<std::string> targets;  // manifest target names, most specific first
    DownloadLimits manifest_limits{1024 * 1024, std::chrono::seconds(30)};
    DownloadLimits package_limits{256ull * 1024 * 1024, std::chrono::minutes(15)};
};

// The portable core of the updater: check, download, verify, install, one call
// at a time (not thread-safe; the background updater serialises calls).
class UpdateEngine {
public:
    UpdateEngine(UpdaterSettings settings, std::unique_ptr<UpdateDownloader> downloader,
                 std::unique_ptr<UpdateInstaller> installer);

    // Errors are French texts of the form "<prefix> : <reason>".
    // `progress` may cancel the transfer by returning false.
    Result<std::optional<UpdateInfo>> check(const DownloadProgress& progress);
    Result<void> download_and_install(const DownloadProgress& progress);

private:
    struct Pending {
        std::string version;
        UpdatePackage package;
    };

    Result<std::optional<UpdateInfo>> check_inner(const DownloadProgress& progress);
    Result<void> install_inner(const DownloadProgress& progress);

    UpdaterSettings settings_;
    std::unique_ptr<UpdateDownloader> downloader_;
    std::unique_ptr<UpdateInstaller> installer_;
    std::optional<Pending> pending_;
};

}  // namespace quillet
