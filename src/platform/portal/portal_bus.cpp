#include "platform/portal/portal_bus.hpp"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace quillet::portal {

namespace {

constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

std::string error_text(GError* error) {
    return error != nullptr && error->message != nullptr ? error->message : "erreur D-Bus";
}

void free_handler(gpointer data) {
    std::unique_ptr<Bus::SignalHandler>(static_cast<Bus::SignalHandler*>(data));
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, gpointer data) {
    (*static_cast<Bus::SignalHandler*>(data))(parameters);
}

}  // namespace

VariantPtr Response::get(const char* key) const {
    if (!results) return nullptr;
    return VariantPtr(g_variant_lookup_value(results.get(), key, nullptr));
}

std::string session_handle(const Response& response) {
    auto value = response.get("session_handle");
    if (!value) return {};
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
        return g_variant_get_string(value.get(), nullptr);
    }
    return {};
}

struct Bus::Impl {
    ContextPtr context{g_main_context_new()};
    LoopPtr loop{g_main_loop_new(context.get(), FALSE)};
    std::thread thread;
    std::atomic<unsigned> tokens{0};
    std::atomic<bool> cancelled{false};

    Impl() {
        thread = std::thread([this] {
            g_main_context_push_thread_default(context.get());
            g_main_loop_run(loop.get());
            g_main_context_pop_thread_default(context.get());
        });
    }
    ~Impl() {
        g_main_loop_quit(loop.get());
        thread.join();
        // Runs what is left (destroy notifications of subscriptions).
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
    }

    // Runs `job` on the bus thread and waits for it: subscriptions take the
    // context of the thread that makes them.
    void run(const std::function<void()>& job) {
        struct Call {
            const std::function<void()>* job;
            std::promise<void> done;
        } call{&job, {}};
        auto finished = call.done.get_future();
        g_main_context_invoke(
            context.get(),
            [](gpointer data) -> gboolean {
                auto* c = static_cast<Call*>(data);
                (*c->job)();
                c->done.set_value();
                return G_SOURCE_REMOVE;
            },
            &call);
        finished.wait();
    }
};

Bus::Bus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bus::~Bus() {
    // Signals still queued for the thread run before the connection goes.
    impl_.reset();
    connection_.reset();
}

Result<std::shared_ptr<Bus>> Bus::connect() {
    GError* raw = nullptr;
    std::unique_ptr<char, decltype(&g_free)> address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw), &g_free);
    if (!address) {
        ErrorPtr error(raw);
        return fail("pas de bus de session : " + error_text(error.get()));
    }
    ObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    if (!connection) {
        ErrorPtr error(raw);
        return fail("pas de bus de session : " + error_text(error.get()));
    }
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    auto bus = std::make_shared<Bus>(std::make_unique<Impl>());
    bus->connection_ = std::move(connection);
    return bus;
}

VariantPtr Bus::property(const char* interface, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_.get(), kBusName, kObjectPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (reply == nullptr) return nullptr;
    VariantPtr owned(reply);
    GVariant* value = nullptr;
    g_variant_get(owned.get(), "(v)", &value);
    return VariantPtr(value);
}

std::uint32_t Bus::version(const char* interface) {
    auto value = property(interface, "version");
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return 0;
    return g_variant_get_uint32(value.get());
}

Result<VariantPtr> Bus::call(const char* interface, const char* method, GVariant* parameters,
                             std::chrono::milliseconds timeout, GUnixFDList** out_fds) {
    return call_service(kBusName, kObjectPath, interface, method, parameters, timeout, out_fds);
}

Result<VariantPtr> Bus::call_service(const char* name, const char* path, const char* interface,
                                     const char* method, GVariant* parameters,
                                     std::chrono::milliseconds timeout, GUnixFDList** out_fds) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection_.get(), name, path, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), nullptr, out_fds, nullptr, &raw);
    if (reply == nullptr) {
        ErrorPtr error(raw);
        return fail(std::string(method) + " : " + error_text(error.get()));
    }
    return VariantPtr(reply);
}

void Bus::run_on_bus_thread(const std::function<void()>& job) { impl_->run(job); }

void Bus::cancel_requests() { impl_->cancelled = true; }

void Bus::flush_signals() {
    impl_->run([] {});
}

std::string Bus::token() { return "quillet" + std::to_string(++impl_->tokens); }

unsigned Bus::subscribe(const char* interface, const char* signal, SignalHandler handler,
                        const char* path, const char* sender) {
    unsigned id = 0;
    auto owned = std::make_unique<SignalHandler>(std::move(handler));
    impl_->run([&] {
        id = g_dbus_connection_signal_subscribe(connection_.get(), sender, interface, signal, path,
                                                nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
                                                owned.release(), free_handler);
    });
    return id;
}

void Bus::unsubscribe(unsigned id) {
    if (id != 0) g_dbus_connection_signal_unsubscribe(connection_.get(), id);
}

Result<Response> Bus::request(const char* interface, const char* method, GVariantBuilder* options,
                              const ParametersWithOptions& parameters,
                              std::chrono::milliseconds timeout) {
    struct Waiter {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<Response> response;
    };
    auto waiter = std::make_shared<Waiter>();
    const std::string token = this->token();
    std::string sender = g_dbus_connection_get_unique_name(connection_.get());
    sender.erase(0, sender.starts_with(':') ? 1 : 0);
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    const std::string expected = std::string(kObjectPath) + "/request/" + sender + "/" + token;
    auto on_response = [waiter](GVariant* answer) {
        std::uint32_t code = 2;
        GVariant* results = nullptr;
        g_variant_get(answer, "(u@a{sv})", &code, &results);
        std::lock_guard lock(waiter->mutex);
        waiter->response = Response{code, VariantPtr(results)};
        waiter->answered.notify_all();
    };
    const unsigned first = subscribe(kRequestInterface, "Response", on_response, expected.c_str());
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    auto reply = call(interface, method, parameters(g_variant_builder_end(options)));
    if (!reply) {
        unsubscribe(first);
        return tl::unexpected(reply.error());
    }
    const char* handle = nullptr;
    g_variant_get(reply->get(), "(&o)", &handle);
    unsigned second = 0;
    // Portals older than the handle_token convention choose the path.
    if (expected != handle) second = subscribe(kRequestInterface, "Response", on_response, handle);
    std::unique_lock lock(waiter->mutex);
    // Short slices, so that cancel_requests() ends a wait for a dialog.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool answered = false;
    while (!(answered = waiter->response.has_value()) && !impl_->cancelled &&
           std::chrono::steady_clock::now() < deadline) {
        waiter->answered.wait_for(lock, std::chrono::milliseconds(100));
    }
    lock.unlock();
    unsubscribe(first);
    unsubscribe(second);
    if (!answered) {
        g_dbus_connection_call(connection_.get(), kBusName, handle, kRequestInterface, "Close",
                               nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr,
                               nullptr);
        return fail(std::string(method) + " : pas de réponse du bureau");
    }
    std::lock_guard again(waiter->mutex);
    return std::move(*waiter->response);
}

}  // namespace quillet::portal
