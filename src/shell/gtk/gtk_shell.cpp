#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/config.hpp"
#include "assets/asset_table.hpp"
#include "bridge/bridge_key.hpp"
#include "bridge/bridge_script.hpp"
#include "bridge/router.hpp"
#include "shell/gtk/bridge_glue.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/gtk/private_dirs.hpp"
#include "shell/gtk/scheme_handler.hpp"
#include "shell/gtk/startup_trace.hpp"

namespace quillet::gtk {

namespace {

// Whether jobs may still be queued to the loop. Shared with queued jobs so a
// job that outlives the loop is dropped rather than run.
struct LoopState {
    std::mutex mutex;
    bool ended = false;
};

struct QueuedJob {
    std::shared_ptr<LoopState> state;
    std::function<void()> job;

    void operator()() const {
        bool ended;
        {
            std::lock_guard lock(state->mutex);
            ended = state->ended;
        }
        if (!ended) job();
    }
};

class GtkShell final : public Shell {
public:
    GtkShell(const AppConfig& config, const Router& router, const BridgeKey& key)
        : config_(config),
          router_(router),
          key_(key),
          assets_(embedded_assets()),
          main_thread_(std::this_thread::get_id()),
          state_(std::make_shared<LoopState>()),
          loop_(g_main_loop_new(nullptr, FALSE)) {}

    ~GtkShell() override {
        mark_ended();
        if (window_ != nullptr) gtk_widget_destroy(window_);
    }

    Result<void> init();

    Result<void> run_on_main(std::function<void()> job) override;
    Result<void> run_after(std::chrono::milliseconds delay, std::function<void()> job) override;
    void emit(std::string_view event, const OrderedJson& payload) override;
    Result<void> run(std::function<Result<void>()> ready) override;
    void quit() override;
    void present() override {
        if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
    }

    void reload_page() override {
        if (view_ == nullptr) return;
        const std::string start = config_.page_origin() + "/";
        webkit_web_view_load_uri(view_, start.c_str());
    }

private:
    void mark_ended() {
        std::lock_guard lock(state_->mutex);
        state_->ended = true;
    }
    bool showing_page() const {
        const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        return uri != nullptr && is_page_address(config_, uri);
    }
    void create_window();

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_script_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                          gpointer);
    static void on_title_changed(GObject*, GParamSpec*, gpointer self);
    static void on_window_destroy(GtkWidget*, gpointer self);
    static gboolean on_window_mapped(GtkWidget*, GdkEvent*, gpointer);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

    const AppConfig& config_;
    const Router& router_;
    const BridgeKey& key_;
    AssetTable assets_;
    std::thread::id main_thread_;
    std::shared_ptr<LoopState> state_;
    GMainLoopPtr loop_;
    bool automation_ = false;
    GObjectPtr<WebKitWebsiteDataManager> data_manager_;
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitUserContentManager> content_;
    GObjectPtr<WebKitSettings> settings_;
    GtkWidget* window_ = nullptr;    // owned by GTK's toplevel list until destroyed
    WebKitWebView* view_ = nullptr;  // owned by window_
};

Result<void> GtkShell::init() {
    // A remote inspector would expose the page and the bridge key: only a
    // test build driven by WebKitWebDriver (which sets this) keeps it.
    automation_ = config_.automation && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (!automation_) {
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }

    g_set_prgname(config_.product_name.c_str());
    g_set_application_name(config_.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return fail("impossible d'ouvrir l'affichage");
    trace_startup("gtk-ready");

    for (const auto* dir : {&config_.webview_data_dir, &config_.webview_cache_dir}) {
        if (auto made = ensure_private_dir(*dir); !made) return made;
    }

    data_manager_.reset(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", config_.webview_data_dir.c_str(),
        "base-cache-directory", config_.webview_cache_dir.c_str(), nullptr)));
    context_.reset(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
    webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    webkit_web_context_register_uri_scheme(context_.get(), config_.page_scheme.c_str(),
                                           on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, config_.page_scheme.c_str());

    if (automation_) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                         this);
    }

    content_.reset(webkit_user_content_manager_new());
    g_signal_connect(content_.get(), "script-message-with-reply-received::quillet",
                     G_CALLBACK(on_script_message), this);
    static_assert(kBridgeHandlerName == "quillet");
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content_.get(), "quillet", nullptr)) {
        return fail("impossible d'installer le pont avec la page");
    }
    std::string script = bridge_script(key_);
    UserScriptPtr user_script(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    std::fill(script.begin(), script.end(), '\0');
    webkit_user_content_manager_add_script(content_.get(), user_script.get());
    if (const auto trace = startup_trace_page_script(); !trace.empty()) {
        g_signal_connect(content_.get(),
                         (std::string("script-message-received::") + kStartupTraceHandler).c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*,
                                        gpointer) { trace_startup("home-painted"); }),
                         nullptr);
        webkit_user_content_manager_register_script_message_handler(content_.get(),
                                                                    kStartupTraceHandler);
        UserScriptPtr trace_script(
            webkit_user_script_new(std::string(trace).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(content_.get(), trace_script.get());
    }

    settings_.reset(webkit_settings_new());
    g_object_set(settings_.get(), "enable-developer-extras", FALSE,
                 "javascript-can-open-windows-automatically", FALSE,
                 "enable-back-forward-navigation-gestures", FALSE,
                 "enable-write-console-messages-to-stdout", FALSE,
                 "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls",
                 FALSE, nullptr);
    // What the page never uses costs memory and start-up in the web process.
    g_object_set(settings_.get(), "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media",
                 FALSE, "enable-mediasource", FALSE, "enable-media-stream", FALSE,
                 "enable-encrypted-media", FALSE, "enable-webrtc", FALSE, "enable-page-cache",
                 FALSE, nullptr);
    return {};
}

void GtkShell::create_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, config_.window.label.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), config_.window.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window_), config_.window.title.c_str());
    // The installed hicolor icon carries the identifier's name (see packaging/).
    gtk_window_set_icon_name(GTK_WINDOW(window_), config_.identifier.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config_.window.width, config_.window.height);
    GdkGeometry limits{};
    limits.min_width = config_.window.min_width;
    limits.min_height = config_.window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_window_mapped), nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "user-content-manager", content_.get(), "settings",
                                         settings_.get(), "is-controlled-by-automation",
                                         automation_ ? TRUE : FALSE, nullptr));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
    // The page marks a rewrite in flight in its title; the window shows it too.
    g_signal_connect(view_, "notify::title", G_CALLBACK(on_title_changed), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) trace_startup("load-finished");
                     }),
                     nullptr);
    const std::string start = config_.page_origin() + "/";
    trace_startup("page-requested");
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

Result<void> GtkShell::run(std::function<Result<void>()> ready) {
    create_window();
    if (auto set_up = ready(); !set_up) {
        mark_ended();
        if (window_ != nullptr) gtk_widget_destroy(window_);
        return set_up;
    }
    if (window_ != nullptr) g_main_loop_run(loop_.get());
    mark_ended();
    return {};
}

void GtkShell::quit() {
    // g_main_loop_quit may be called from any thread.
    g_main_loop_quit(loop_.get());
}

Result<void> GtkShell::run_on_main(std::function<void()> job) {
    std::unique_lock lock(state_->mutex);
    if (state_->ended) return fail("la boucle principale est terminée");
    if (std::this_thread::get_id() == main_thread_) {
        lock.unlock();
        job();
        return {};
    }
    queue_on_main_context(QueuedJob{state_, std::move(job)});
    return {};
}

Result<void> GtkShell::run_after(std::chrono::milliseconds delay, std::function<void()> job) {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return fail("la boucle principale est terminée");
    const auto ms = std::clamp<long long>(delay.count(), 0, G_MAXUINT);
    queue_on_main_context_after(static_cast<unsigned>(ms), QueuedJob{state_, std::move(job)});
    return {};
}

void GtkShell::emit(std::string_view event, const OrderedJson& payload) {
    std::string data = payload.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    (void)run_on_main([this, name = std::string(event), data = std::move(data)] {
        if (view_ == nullptr) return;
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(name.c_str()));
        g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(data.c_str()));
        webkit_web_view_call_async_javascript_function(
            view_, kEventFunctionBody.data(), static_cast<gssize>(kEventFunctionBody.size()),
            g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    trace_startup("first-request");
    serve_page_request(request, shell->config_, shell->assets_);
    if (const char* path = webkit_uri_scheme_request_get_path(request)) {
        trace_startup(("served:" + std::string(path)).c_str());
    }
}

void GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    trace_startup("first-call");
    handle_bridge_message(value, reply, shell->key_, shell->router_, shell->showing_page());
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri != nullptr && is_page_address(shell->config_, uri)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        default:
            return FALSE;
    }
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

void GtkShell::on_title_changed(GObject*, GParamSpec*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const char* title = webkit_web_view_get_title(shell->view_);
    const std::string& fixed = shell->config_.window.title;
    gtk_window_set_title(GTK_WINDOW(shell->window_),
                         title != nullptr && *title ? title : fixed.c_str());
}

gboolean GtkShell::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                         gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

void GtkShell::on_window_destroy(GtkWidget*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->window_ = nullptr;
    shell->view_ = nullptr;
    shell->mark_ended();
    g_main_loop_quit(shell->loop_.get());
}

gboolean GtkShell::on_window_mapped(GtkWidget*, GdkEvent*, gpointer) {
    trace_startup("window-shown");
    return FALSE;
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
    const auto& config = static_cast<GtkShell*>(self)->config_;
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    ApplicationInfoPtr info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), config.product_name.c_str());
    webkit_application_info_set_version(info.get(), static_cast<guint64>(major),
                                        static_cast<guint64>(minor), static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<GtkShell*>(self)->view_;
}

}  // namespace

Result<std::unique_ptr<Shell>> make_gtk_shell(const AppConfig& config, const Router& router,
                                              const BridgeKey& key) {
    auto shell = std::make_unique<GtkShell>(config, router, key);
    if (auto ready = shell->init(); !ready) return tl::unexpected(ready.error());
    return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace quillet::gtk
