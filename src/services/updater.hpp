#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace quillet {

// What the page is told about a strictly newer version. Only `version` is
// shown to the user; the others are informative. `date` and `body` are absent
// when the manifest has no `pub_date` or `notes`.
struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::optional<std::string> body;
};

// The updater service: reads the update manifest of the build settings,
// downloads the package of a newer version, verifies its minisign signature
// against the built-in public key and replaces the installed executable.
//
// Both operations return at once: the work runs on the updater's own worker
// thread, one operation at a time, in the order they were asked for, and
// `done` is called later on the main thread (through the shell) exactly once.
// If the event loop has ended by then, `done` is dropped. The shell must
// outlive the updater; destroying the updater cancels a running download and
// waits for the worker.
class Updater {
public:
    using CheckDone = std::function<void(Result<std::optional<UpdateInfo>>)>;
    using InstallDone = std::function<void(Result<void>)>;

    virtual ~Updater() = default;

    // Fetches the manifest. Gives the description of a version strictly newer
    // than the running one (semantic-version precedence), or nullopt when the
    // offered version is not newer. Fails on any network, format or target
    // error. A successful check that offers a version remembers its package
    // for download_and_install().
    virtual void check(CheckDone done) = 0;

    // Downloads the package the latest successful check offered (bounded in
    // size and time), verifies its signature, and only then replaces the
    // installed executable atomically. Progress goes to the page as
    // `updater-progress` events `{downloaded, total}` (total null when the
    // server does not say). The running process keeps its code: restarting is
    // the process service's job. Fails when no check has offered a version,
    // and on any download, signature or install error; on failure the
    // installed executable is left exactly as it was.
    virtual void download_and_install(InstallDone done) = 0;
};

}  // namespace quillet
