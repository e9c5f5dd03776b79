#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/result.hpp"
#include "platform/portal/portal_bus.hpp"

namespace quillet::portal {

inline constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
inline constexpr const char* kClipboard = "org.freedesktop.portal.Clipboard";

struct RemoteDesktopOptions {
    bool clipboard = false;  // RequestClipboard before Start
    // Where the permission's restore token is kept between runs (portal
    // version 2 and later); empty: none.
    std::filesystem::path token_file;
};

// One RemoteDesktop session with the keyboard, asked for once per run when
// quillet starts: the desktop shows its permission dialog, which the user may
// answer later, or refuse (then every capture says so until quillet starts
// again). The request runs on a thread of its own.
class RemoteDesktopSession {
public:
    enum class State { Starting, Ready, Refused, Failed };

    static std::shared_ptr<RemoteDesktopSession> start(std::shared_ptr<Bus> bus,
                                                       RemoteDesktopOptions options);
    ~RemoteDesktopSession();
    RemoteDesktopSession(const RemoteDesktopSession&) = delete;
    RemoteDesktopSession& operator=(const RemoteDesktopSession&) = delete;

    // The session's object path once the desktop granted it; otherwise a
    // French message saying why there is none.
    Result<std::string> handle() const;
    // Whether the desktop enabled the clipboard in this session.
    bool clipboard_enabled() const;
    State state() const;

    Bus& bus() { return *bus_; }

    // Waits until the request has an outcome (tests).
    void wait_settled(std::chrono::milliseconds timeout) const;

    RemoteDesktopSession(std::shared_ptr<Bus> bus, RemoteDesktopOptions options);

private:
    void run();
    void settle(State state, std::string message);

    std::shared_ptr<Bus> bus_;
    RemoteDesktopOptions options_;
    mutable std::mutex mutex_;
    State state_ = State::Starting;
    std::string message_;
    std::string handle_;
    bool clipboard_enabled_ = false;
    bool closed_ = false;  // the desktop closed the session
    unsigned closed_signal_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace quillet::portal
