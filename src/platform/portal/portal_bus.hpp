#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/portal/gio_ptr.hpp"

namespace quillet::portal {

inline constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";

// A request the desktop answered: 0 success, 1 cancelled by the user, 2 any
// other ending.
struct Response {
    std::uint32_t code = 2;
    VariantPtr results;  // a{sv}

    // One entry of the results, or null.
    VariantPtr get(const char* key) const;
};

// A connection of our own to the session bus and a thread that dispatches its
// signals, so the portals' answers arrive while the main thread waits in a
// capture. Calls are synchronous for the caller; signal handlers run on the
// bus thread.
class Bus {
public:
    // Connects to the session bus. Fails when there is none.
    static Result<std::shared_ptr<Bus>> connect();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // The interface's `version` property on the portal object; 0 when the
    // portal or the interface is not there.
    std::uint32_t version(const char* interface);
    // Another property of a portal interface, or null.
    VariantPtr property(const char* interface, const char* name);

    // A method of the portal object. `parameters` may be floating.
    Result<VariantPtr> call(const char* interface, const char* method, GVariant* parameters,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5),
                            GUnixFDList** out_fds = nullptr);

    // A method of another service's object on the same connection (mutter's
    // own interfaces). `parameters` may be floating.
    Result<VariantPtr> call_service(const char* name, const char* path, const char* interface,
                                    const char* method, GVariant* parameters,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                    GUnixFDList** out_fds = nullptr);

    // A method that answers through a Request object: adds a handle_token to
    // the options (the a{sv} built by `parameters`), listens on the request's
    // path before calling, then waits for its Response signal.
    using ParametersWithOptions = std::function<GVariant*(GVariant* options)>;
    Result<Response> request(const char* interface, const char* method, GVariantBuilder* options,
                             const ParametersWithOptions& parameters,
                             std::chrono::milliseconds timeout);

    // Subscribes to a signal of the portal object (or of `path` when given,
    // sent by `sender`); the handler runs on the bus thread with the signal's
    // parameters. The returned id ends the subscription in unsubscribe().
    using SignalHandler = std::function<void(GVariant* parameters)>;
    unsigned subscribe(const char* interface, const char* signal, SignalHandler handler,
                       const char* path = kObjectPath, const char* sender = kBusName);
    void unsubscribe(unsigned id);

    // Returns once the signals this connection received so far have been
    // handled on the bus thread (those sent before a method's reply).
    void flush_signals();

    // A fresh token for handle_token / session_handle_token.
    std::string token();

    GDBusConnection* connection() const { return connection_.get(); }

    // Runs `job` on the bus thread and waits for it: objects exported there
    // answer their calls on that thread.
    void run_on_bus_thread(const std::function<void()>& job);

    // Ends every request still waiting (they fail at once): the program is
    // closing.
    void cancel_requests();

    struct Impl;
    explicit Bus(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
    ObjectPtr<GDBusConnection> connection_;
};

// "session_handle" of a CreateSession answer (a string or an object path).
std::string session_handle(const Response& response);

}  // namespace quillet::portal
