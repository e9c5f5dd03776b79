#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/replace.hpp"
#include "core/result.hpp"
#include "platform/portal/portal_bus.hpp"

namespace quillet::gnome {

inline constexpr const char* kMutterBusName = "org.gnome.Mutter.RemoteDesktop";
inline constexpr const char* kMutterSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

// What a session's clipboard tells: its owner changed (the signal's a{sv}),
// a paste asks for our data (type, serial), the session went away. Called on
// the bus thread with the session's lock held: a listener must not call back
// into MutterRemoteDesktop, except call().
class MutterSessionListener {
public:
    virtual ~MutterSessionListener() = default;
    virtual void owner_changed(GVariant* options) = 0;
    virtual void transfer_requested(const std::string& session, const std::string& type,
                                    std::uint32_t serial) = 0;
    virtual void session_ended() = 0;
};

// mutter's own RemoteDesktop D-Bus interface (GNOME 42–44: no portal can
// carry a capture there). Any unsandboxed client may use it, with no dialog;
// it is GNOME's private interface, which GNOME may change.
//
// A session lights GNOME's "screen shared" icon while it is open, so it is
// opened by the first use of a capture and closed once nothing has used it
// for `idle_close`. Opening costs CreateSession, Start and EnableClipboard.
class MutterRemoteDesktop {
public:
    struct Options {
        // Outlives the paste's give-back: once the session closes, GNOME
        // keeps its own copy of the clipboard, and the user's would not come
        // back.
        std::chrono::milliseconds idle_close = kGiveBackBound + std::chrono::milliseconds(500);
    };

    MutterRemoteDesktop(std::shared_ptr<portal::Bus> bus, Options options);
    ~MutterRemoteDesktop();
    MutterRemoteDesktop(const MutterRemoteDesktop&) = delete;
    MutterRemoteDesktop& operator=(const MutterRemoteDesktop&) = delete;

    // Keeps the session open while held.
    class Use {
    public:
        Use(Use&& other) noexcept;
        Use& operator=(Use&&) = delete;
        Use(const Use&) = delete;
        ~Use();
        const std::string& path() const { return path_; }

    private:
        friend class MutterRemoteDesktop;
        Use(MutterRemoteDesktop* owner, std::string path) : owner_(owner), path_(std::move(path)) {}
        MutterRemoteDesktop* owner_;
        std::string path_;
    };

    // The open session, opened now when it is not; fails with a French
    // message when mutter refuses or is gone.
    Result<Use> use();

    // A method of a session (`session` is a Use's path).
    Result<portal::VariantPtr> call(const std::string& session, const char* method,
                                    GVariant* parameters,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(2),
                                    GUnixFDList** out_fds = nullptr);

    // The clipboard's listener (one; set before any use).
    void set_listener(MutterSessionListener* listener);

    // How long the last opening took (diagnostics and the measurement).
    std::chrono::microseconds last_open_duration() const;
    bool is_open() const;

    portal::Bus& bus() { return *bus_; }

private:
    void release();
    Result<std::string> open();
    void close();
    void closer();

    std::shared_ptr<portal::Bus> bus_;
    Options options_;
    std::mutex open_mutex_;  // one opening or closing at a time
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string path_;  // empty: closed
    unsigned uses_ = 0;
    std::chrono::steady_clock::time_point last_release_{};
    std::chrono::microseconds last_open_{0};
    std::vector<unsigned> signals_;
    MutterSessionListener* listener_ = nullptr;
    bool stopping_ = false;
    std::thread closer_;
};

}  // namespace quillet::gnome
