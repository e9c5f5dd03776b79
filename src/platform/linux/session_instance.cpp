#include "platform/linux/session_instance.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <iostream>
#include <thread>
#include <utility>

#include "launcher/session_calls.hpp"
#include "shell/gtk/glib_ptr.hpp"

namespace quillet {

namespace {

using gtk::GErrorPtr;
using gtk::GObjectPtr;

constexpr const char* kTriggerAction = "trigger";
// Asked by a later start (the launcher) with the activation token the
// desktop handed to it.
constexpr const char* kPresentAction = "present";

// The token makes the window's next focus request an activation the desktop
// accepts (Wayland: xdg-activation; X11: the startup notification's time).
// Without one, GTK asks the compositor for a token with a serial this copy
// was never given, and the compositor refuses it.
void use_activation_token(const std::string& token) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || token.empty()) return;
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        gdk_wayland_display_set_startup_notification_id(display, token.c_str());
        return;
    }
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display))
        gdk_x11_display_set_startup_notification_id(display, token.c_str());
#endif
}

class BusSessionInstance final : public SessionInstance {
public:
    explicit BusSessionInstance(GObjectPtr<GApplication> app) : app_(std::move(app)) {
        activate_id_ = g_signal_connect(app_.get(), "activate", G_CALLBACK(on_activate), this);
        GObjectPtr<GSimpleAction> trigger(g_simple_action_new(kTriggerAction, nullptr));
        g_signal_connect(trigger.get(), "activate", G_CALLBACK(on_trigger), this);
        g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(trigger.get()));
        GObjectPtr<GSimpleAction> present(
            g_simple_action_new(kPresentAction, G_VARIANT_TYPE_STRING));
        g_signal_connect(present.get(), "activate", G_CALLBACK(on_present), this);
        g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(present.get()));
    }
    ~BusSessionInstance() override {
        if (trigger_source_ != 0) g_source_remove(trigger_source_);
        g_action_map_remove_action(G_ACTION_MAP(app_.get()), kTriggerAction);
        g_action_map_remove_action(G_ACTION_MAP(app_.get()), kPresentAction);
        g_signal_handler_disconnect(app_.get(), activate_id_);
        // Leaves the bus name before the connection goes, so a restarted copy
        // can take it at once.
        GApplication* app = app_.get();
        GDBusConnection* bus =
            g_application_get_is_registered(app) && !g_application_get_is_remote(app)
                ? g_application_get_dbus_connection(app)
                : nullptr;
        if (bus != nullptr) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", g_application_get_application_id(app_.get())),
                nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
            if (reply != nullptr) g_variant_unref(reply);
        }
    }

    void set_handler(InstanceHandler handler) override { handler_ = std::move(handler); }

private:
    static void on_activate(GApplication*, gpointer self) {
        auto* instance = static_cast<BusSessionInstance*>(self);
        if (instance->handler_) instance->handler_(InstanceRequest::Present);
    }
    static void on_present(GSimpleAction*, GVariant* token, gpointer self) {
        auto* instance = static_cast<BusSessionInstance*>(self);
        const std::string given = token != nullptr ? g_variant_get_string(token, nullptr) : "";
        std::cerr << (given.empty() ? "quillet : relancé sans jeton d'activation : le bureau peut "
                                      "laisser la fenêtre derrière"
                                    : "quillet : relancé, fenêtre au premier plan demandée avec le "
                                      "jeton d'activation du lancement")
                  << std::endl;
        use_activation_token(given);
        if (instance->handler_) instance->handler_(InstanceRequest::Present);
    }
    // The capture runs just after the call is answered: `quillet --trigger`
    // ends at once instead of waiting for the copy.
    static void on_trigger(GSimpleAction*, GVariant*, gpointer self) {
        auto* instance = static_cast<BusSessionInstance*>(self);
        ++instance->triggers_due_;
        if (instance->trigger_source_ == 0) {
            instance->trigger_source_ =
                g_idle_add_full(G_PRIORITY_HIGH, run_triggers, self, nullptr);
        }
    }
    static gboolean run_triggers(gpointer self) {
        auto* instance = static_cast<BusSessionInstance*>(self);
        instance->trigger_source_ = 0;
        for (; instance->triggers_due_ > 0; --instance->triggers_due_) {
            if (instance->handler_) instance->handler_(InstanceRequest::Trigger);
        }
        return G_SOURCE_REMOVE;
    }

    GObjectPtr<GApplication> app_;
    gulong activate_id_ = 0;
    InstanceHandler handler_;
    guint trigger_source_ = 0;
    int triggers_due_ = 0;
};

// How long a start keeps trying while an earlier copy is on its way out.
constexpr auto kClaimPatience = std::chrono::seconds(10);
constexpr auto kClaimRetryPause = std::chrono::milliseconds(50);
constexpr auto kPresentTimeout = std::chrono::milliseconds(3000);

using Clock = std::chrono::steady_clock;

// Cancelled at `deadline` by a thread of its own: registering waits on the
// owner's answer with no bound of ours, and a hung copy never answers.
class DeadlineCancellable {
public:
    explicit DeadlineCancellable(Clock::time_point deadline)
        : cancellable_(g_cancellable_new()), timer_([this, deadline] {
              std::unique_lock lock(mutex_);
              if (!wake_.wait_until(lock, deadline, [this] { return done_; }))
                  g_cancellable_cancel(cancellable_.get());
          }) {}
    ~DeadlineCancellable() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        timer_.join();
    }
    DeadlineCancellable(const DeadlineCancellable&) = delete;
    DeadlineCancellable& operator=(const DeadlineCancellable&) = delete;

    GCancellable* get() const { return cancellable_.get(); }

private:
    GObjectPtr<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread timer_;
};

// Asks the copy owning the name to bring its window forward and waits for its
// answer, until `deadline` at most: a copy that is exiting never answers, and
// the start must not end then, believing it handed over.
bool owner_presented(GApplication* app, Clock::time_point deadline) {
    const auto left = std::min<Clock::duration>(kPresentTimeout, deadline - Clock::now());
    const auto timeout_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (timeout_ms <= 0) return false;
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    if (bus == nullptr) return false;
    const std::string identifier = g_application_get_application_id(app);
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, identifier.c_str(), session_object_path(identifier).c_str(),
        "org.freedesktop.Application", "Activate", g_variant_new("(a{sv})", &platform_data),
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout_ms), nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace

Result<std::unique_ptr<SessionInstance>> claim_session_instance(const std::string& identifier) {
    GError* raw_error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    if (!bus) {
        GErrorPtr error(raw_error);
        return fail(std::string("bus de session indisponible : ") + error->message);
    }
    const auto give_up = Clock::now() + kClaimPatience;
    const DeadlineCancellable patience(give_up);
    for (;;) {
        GObjectPtr<GApplication> app(
            g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
        GApplication* gapp = app.get();
        auto instance = std::make_unique<BusSessionInstance>(std::move(app));
        // Registering asks the owner for its actions, and a copy that is
        // exiting never answers: that is a failure to retry, like a present
        // that gets no answer.
        raw_error = nullptr;
        const bool registered = g_application_register(gapp, patience.get(), &raw_error);
        GErrorPtr error(raw_error);
        if (registered && !g_application_get_is_remote(gapp))
            return std::unique_ptr<SessionInstance>(std::move(instance));
        // Another copy owns the name: it brings its window forward.
        if (registered && owner_presented(gapp, give_up)) return std::unique_ptr<SessionInstance>();
        if (Clock::now() >= give_up) {
            const bool own_error =
                error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
            return fail(std::string("quillet ne répond pas : ") +
                        (own_error ? error->message : "la copie déjà lancée ne rend pas la main"));
        }
        std::this_thread::sleep_for(kClaimRetryPause);
    }
}

}  // namespace quillet
