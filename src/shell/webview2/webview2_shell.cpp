#include "shell/webview2/webview2_shell.hpp"

#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/config.hpp"
#include "assets/asset_table.hpp"
#include "bridge/bridge_key.hpp"
#include "bridge/bridge_script.hpp"
#include "bridge/router.hpp"
#include "bridge/webview_message.hpp"
#include "platform/windows/timer_jobs.hpp"
#include "platform/windows/wide.hpp"
#include "shell/webview2/bridge_channel.hpp"
#include "shell/webview2/com.hpp"
#include "shell/webview2/loader.hpp"
#include "shell/webview2/main_window.hpp"
#include "shell/webview2/missing_runtime.hpp"
#include "shell/webview2/policies.hpp"
#include "shell/webview2/resource_server.hpp"

namespace quillet::webview2 {

namespace {

// The page's one origin: WebView2 serves no custom scheme as a secure
// context, so a reserved https name answered from the asset table stands in.
constexpr char kPageScheme[] = "https";
constexpr char kPageHost[] = "quillet.localhost";

// COM on the main thread, single-threaded as WebView2 requires.
class ComApartment {
public:
    ComApartment() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (ok_) CoUninitialize();
    }
    bool ok() const { return ok_; }

private:
    bool ok_;
};

class WebView2Shell final : public Shell, private WindowEvents {
public:
    WebView2Shell(const AppConfig& config, const Router& router, const BridgeKey& key,
                  Loader loader)
        : config_(config),
          router_(router),
          key_(key),
          loader_(std::move(loader)),
          assets_(embedded_assets()),
          main_thread_(std::this_thread::get_id()) {
        config_.page_scheme = kPageScheme;
        config_.page_host = kPageHost;
    }

    ~WebView2Shell() override {
        close_view();
        if (window_ != nullptr) DestroyWindow(window_);
    }

    Result<void> init() {
        if (!com_.ok()) return fail("impossible d'initialiser COM pour la fenêtre");
        auto timers = win::TimerJobs::create();
        if (!timers) return tl::unexpected(timers.error());
        timers_ = std::move(*timers);
        auto window = create_main_window(config_.window, win::to_wide(config_.window.title), this);
        if (!window) return tl::unexpected(window.error());
        window_ = *window;
        return {};
    }

    Result<void> run_on_main(std::function<void()> job) override {
        if (std::this_thread::get_id() == main_thread_) {
            if (window_ == nullptr) return fail("la boucle principale est terminée");
            job();
            return {};
        }
        std::lock_guard lock(mutex_);
        if (ended_ || window_ == nullptr) return fail("la boucle principale est terminée");
        jobs_.push_back(std::move(job));
        if (!PostMessageW(window_, kRunQueuedMessage, 0, 0)) {
            jobs_.pop_back();
            return fail(win::system_error("la boucle principale ne répond pas"));
        }
        return {};
    }

    Result<void> run_after(std::chrono::milliseconds delay, std::function<void()> job) override {
        // Counted from now, even when another thread hands the job over.
        const auto due = win::TimerJobs::Clock::now() + delay;
        if (std::this_thread::get_id() == main_thread_) {
            if (window_ == nullptr) return fail("la boucle principale est terminée");
            return timers_->run_at(due, std::move(job));
        }
        return run_on_main([this, due, job = std::move(job)]() mutable {
            if (window_ != nullptr) (void)timers_->run_at(due, std::move(job));
        });
    }

    void emit(std::string_view event, const OrderedJson& payload) override {
        (void)run_on_main([this, message = web_event_message(event, payload)] { post(message); });
    }

    Result<void> run(std::function<Result<void>()> ready) override {
        ShowWindow(window_, SW_SHOWNORMAL);
        SetForegroundWindow(window_);
        if (auto started = start_view(); !started) {
            DestroyWindow(window_);
            return started;
        }
        if (auto set_up = ready(); !set_up) {
            DestroyWindow(window_);
            return set_up;
        }
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (failure_) return tl::unexpected(*failure_);
        return {};
    }

    void quit() override {
        std::lock_guard lock(mutex_);
        if (!ended_ && window_ != nullptr) PostMessageW(window_, kQuitMessage, 0, 0);
    }

    void present() override {
        if (window_ == nullptr) return;
        if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
        SetForegroundWindow(window_);
    }

    void reload_page() override {
        // From the start address, so that the page runs under the policy now in use.
        if (view_) view_->Navigate(win::to_wide(config_.page_origin() + "/").c_str());
    }

private:
    Result<void> start_view();
    void on_environment(ICoreWebView2Environment* environment);
    void on_controller(ICoreWebView2Controller* controller);
    void post(const std::string& message) {
        if (view_) view_->PostWebMessageAsJson(win::to_wide(message).c_str());
    }
    // Ends start-up from an asynchronous step: the loop ends, run() fails.
    void give_up(const std::string& what, HRESULT hr) {
        failure_ = Error{what + " (HRESULT 0x" + hex(hr) + ")"};
        if (window_ != nullptr) DestroyWindow(window_);
    }
    static std::string hex(HRESULT hr) {
        char text[9];
        std::snprintf(text, sizeof(text), "%08lx", static_cast<unsigned long>(hr));
        return text;
    }
    void close_view() {
        if (controller_) controller_->Close();
        view_.reset();
        controller_.reset();
        environment_.reset();
    }

    void on_client_resized(RECT client) override {
        if (controller_) controller_->put_Bounds(client);
    }
    void on_moved() override {
        if (controller_) controller_->NotifyParentWindowPositionChanged();
    }
    void on_focus() override {
        if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
    void on_queued_jobs() override {
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) job();
    }
    void on_destroyed() override {
        std::deque<std::function<void()>> dropped;
        {
            // Workers read window_ under the lock (run_on_main, quit).
            std::lock_guard lock(mutex_);
            ended_ = true;
            dropped.swap(jobs_);
            window_ = nullptr;
        }
        timers_->clear();
        close_view();
    }

    AppConfig config_;  // the caller's, with the page's https origin
    const Router& router_;
    const BridgeKey& key_;
    ComApartment com_;
    Loader loader_;
    AssetTable assets_;
    std::thread::id main_thread_;
    std::unique_ptr<win::TimerJobs> timers_;  // run_after's jobs, on the main thread
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool ended_ = false;
    HWND window_ = nullptr;  // destroyed by the shell or by the user's close
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> view_;
    std::optional<Error> failure_;
};

Result<void> WebView2Shell::start_view() {
    std::error_code error;
    std::filesystem::create_directories(config_.webview_cache_dir, error);
    if (error) return fail("impossible de créer le dossier de la vue web : " + error.message());
    auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                HRESULT, ICoreWebView2Environment*>(
        [this](HRESULT hr, ICoreWebView2Environment* environment) {
            if (window_ == nullptr) return S_OK;
            if (FAILED(hr) || environment == nullptr) {
                give_up("impossible de démarrer WebView2", hr);
                return S_OK;
            }
            on_environment(environment);
            return S_OK;
        });
    const HRESULT hr = loader_.create_environment()(nullptr, config_.webview_cache_dir.c_str(),
                                                    nullptr, created.get());
    if (FAILED(hr)) return fail("impossible de démarrer WebView2 (HRESULT 0x" + hex(hr) + ")");
    return {};
}

void WebView2Shell::on_environment(ICoreWebView2Environment* environment) {
    environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
    auto created = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                HRESULT, ICoreWebView2Controller*>(
        [this](HRESULT hr, ICoreWebView2Controller* controller) {
            if (window_ == nullptr) return S_OK;
            if (FAILED(hr) || controller == nullptr) {
                give_up("impossible de créer la vue web", hr);
                return S_OK;
            }
            on_controller(controller);
            return S_OK;
        });
    if (HRESULT hr = environment->CreateCoreWebView2Controller(window_, created.get());
        FAILED(hr)) {
        give_up("impossible de créer la vue web", hr);
    }
}

void WebView2Shell::on_controller(ICoreWebView2Controller* controller) {
    controller_ = ComPtr<ICoreWebView2Controller>::share(controller);
    if (HRESULT hr = controller->get_CoreWebView2(view_.put()); FAILED(hr)) {
        give_up("impossible de créer la vue web", hr);
        return;
    }
    if (HRESULT hr = apply_page_policies(view_.get(), config_); FAILED(hr)) {
        give_up("impossible d'appliquer les règles de la page", hr);
        return;
    }
    EventRegistrationToken token{};

    const std::wstring filter = win::to_wide(config_.page_origin() + "/*");
    view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    auto serve = make_handler<ICoreWebView2WebResourceRequestedEventHandler,
                              IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                              ICoreWebView2WebResourceRequestedEventArgs*>(
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            serve_page_request(environment_.get(), args, config_, assets_);
            return S_OK;
        });
    view_->add_WebResourceRequested(serve.get(), &token);

    auto receive = make_handler<ICoreWebView2WebMessageReceivedEventHandler,
                                IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>(
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            handle_web_message(args, config_, key_, router_,
                               [this](const std::string& message) { post(message); });
            return S_OK;
        });
    view_->add_WebMessageReceived(receive.get(), &token);

    // The page marks a rewrite in flight in its title; the window shows it too.
    auto title =
        make_handler<ICoreWebView2DocumentTitleChangedEventHandler,
                     IID_ICoreWebView2DocumentTitleChangedEventHandler, ICoreWebView2*, IUnknown*>(
            [this](ICoreWebView2* view, IUnknown*) {
                LPWSTR text = nullptr;
                if (SUCCEEDED(view->get_DocumentTitle(&text)) && text != nullptr &&
                    *text != L'\0') {
                    SetWindowTextW(window_, text);
                } else {
                    SetWindowTextW(window_, win::to_wide(config_.window.title).c_str());
                }
                CoTaskMemFree(text);
                return S_OK;
            });
    view_->add_DocumentTitleChanged(title.get(), &token);

    std::wstring script = win::to_wide(bridge_script(key_, BridgeTransport::WebView2));
    view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);
    std::fill(script.begin(), script.end(), L'\0');

    RECT client{};
    GetClientRect(window_, &client);
    controller->put_Bounds(client);
    controller->put_IsVisible(TRUE);
    view_->Navigate(win::to_wide(config_.page_origin() + "/").c_str());
}

}  // namespace

Result<std::unique_ptr<Shell>> make_webview2_shell(const AppConfig& config, const Router& router,
                                                   const BridgeKey& key) {
    auto loader = Loader::load();
    if (!loader) {
        show_missing_runtime(win::to_wide(config.product_name), loader.error().what);
        return fail("WebView2 introuvable : " + win::to_utf8(loader.error().what));
    }
    auto shell = std::make_unique<WebView2Shell>(config, router, key, std::move(*loader));
    if (auto ready = shell->init(); !ready) return tl::unexpected(ready.error());
    return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace quillet::webview2
