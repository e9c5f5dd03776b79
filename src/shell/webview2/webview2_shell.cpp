#include "shell/webview2/webview2_shell.hpp"

#include <objbase.h>
#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/config.hpp"
#include "assets/asset_table.hpp"
#include "bridge/bridge_key.hpp"
#include "bridge/bridge_script.hpp"
#include "bridge/router.hpp"
#include "bridge/webview_message.hpp"
#include "core/json.hpp"
#include "platform/windows/timer_jobs.hpp"
#include "platform/windows/wide.hpp"
#include "shell/webview2/bridge_channel.hpp"
#include "shell/webview2/browser_arguments.hpp"
#include "shell/webview2/com.hpp"
#include "shell/webview2/environment_options.hpp"
#include "shell/webview2/loader.hpp"
#include "shell/webview2/main_window.hpp"
#include "shell/webview2/missing_runtime.hpp"
#include "shell/webview2/page_background.hpp"
#include "shell/webview2/page_generation.hpp"
#include "shell/webview2/policies.hpp"
#include "shell/webview2/resource_server.hpp"
#include "shell/webview2/view_recovery.hpp"

namespace quillet::webview2 {

namespace {

// The page's one origin: WebView2 serves no custom scheme as a secure
// context, so a reserved https name answered from the asset table stands in.
constexpr char kPageScheme[] = "https";
constexpr char kPageHost[] = "quillet.localhost";
// The self-test's picture is taken once the page has had this long to draw.
constexpr std::chrono::milliseconds kSelfTestSettle{1500};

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

std::string hex(HRESULT hr) {
    char text[9];
    std::snprintf(text, sizeof(text), "%08lx", static_cast<unsigned long>(hr));
    return text;
}

std::wstring executable_name() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return L"quillet.exe";
        if (n < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), n)).filename().wstring();
        buffer.resize(buffer.size() * 2);
    }
}

FailedProcess failed_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            return FailedProcess::Browser;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            return FailedProcess::Render;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            return FailedProcess::RenderUnresponsive;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
            return FailedProcess::FrameRender;
        default:
            return FailedProcess::Other;
    }
}

// A reply that carries a value (not an error).
bool is_answered_reply(const std::string& message) {
    const Json parsed = Json::parse(message, nullptr, /*allow_exceptions=*/false);
    return parsed.is_object() && parsed.value("kind", "") == "reply" && parsed.contains("value");
}

class WebView2Shell final : public Shell, private WindowEvents {
public:
    WebView2Shell(const AppConfig& config, const Router& router, const BridgeKey& key,
                  Loader loader, ShellOptions options)
        : config_(config),
          router_(router),
          key_(key),
          loader_(std::move(loader)),
          options_(std::move(options)),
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
        background_ = page_background_in(config_.data_dir);
        auto window =
            create_main_window(config_.window, win::to_wide(config_.window.title),
                               RGB(background_.red, background_.green, background_.blue), this);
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
        if (options_.self_test) {
            (void)run_after(options_.self_test->deadline, [this] {
                end_with(Error{"auto-test : la page n'a pas répondu par le pont à temps"});
            });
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
    void create_environment();
    void on_environment(ICoreWebView2Environment* environment);
    void on_controller(ICoreWebView2Controller* controller);
    void add_page_handlers();
    void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void on_self_test_call();
    void take_self_test_picture();

    void post(const std::string& message) {
        if (view_) view_->PostWebMessageAsJson(win::to_wide(message).c_str());
    }
    // Ends the loop; run() then fails with `error`.
    void end_with(Error error) {
        if (!failure_) failure_ = std::move(error);
        if (window_ != nullptr) DestroyWindow(window_);
    }
    void give_up(const std::string& what, HRESULT hr) {
        end_with(Error{what + " (HRESULT 0x" + hex(hr) + ")"});
    }
    // Creation failed: tried again a little later, a few times, then given up.
    void retry_or_give_up(const std::string& what, HRESULT hr) {
        close_view();
        if (++failed_attempts_ >= kCreationAttempts) {
            give_up(what + " après " + std::to_string(failed_attempts_) + " essais", hr);
            return;
        }
        std::cerr << "quillet : " << what << " (HRESULT 0x" << hex(hr) << "), nouvel essai"
                  << std::endl;
        (void)timers_->run_at(win::TimerJobs::Clock::now() + creation_retry_delay(failed_attempts_),
                              [this] { create_environment(); });
    }
    void close_view() {
        if (controller_) controller_->Close();
        view_.reset();
        controller_.reset();
        environment_.reset();
    }

    void on_client_resized(RECT client, bool minimized) override {
        if (!controller_) return;
        // A hidden view draws nothing and lets the page's timers slow down.
        controller_->put_IsVisible(minimized ? FALSE : TRUE);
        if (!minimized) controller_->put_Bounds(client);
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
    ShellOptions options_;
    AssetTable assets_;
    std::thread::id main_thread_;
    std::unique_ptr<win::TimerJobs> timers_;  // run_after's jobs, on the main thread
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool ended_ = false;
    HWND window_ = nullptr;  // destroyed by the shell or by the user's close
    Rgb background_ = kLightBackground;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> view_;
    PageGeneration generation_;
    int failed_attempts_ = 0;  // creation failures in a row
    int recoveries_ = 0;       // crashes recovered from in this run
    SelfTestProgress self_test_progress_;
    bool picture_due_ = false;
    std::optional<Error> failure_;
};

Result<void> WebView2Shell::start_view() {
    std::error_code error;
    std::filesystem::create_directories(config_.webview_cache_dir, error);
    if (error) return fail("impossible de créer le dossier de la vue web : " + error.message());
    if (auto guarded = guard_browser_arguments(executable_name()); !guarded) return guarded;
    create_environment();
    return {};
}

void WebView2Shell::create_environment() {
    if (window_ == nullptr) return;
    auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                HRESULT, ICoreWebView2Environment*>(
        [this](HRESULT hr, ICoreWebView2Environment* environment) {
            if (window_ == nullptr) return S_OK;
            if (FAILED(hr) || environment == nullptr) {
                retry_or_give_up("impossible de démarrer WebView2", FAILED(hr) ? hr : E_POINTER);
                return S_OK;
            }
            on_environment(environment);
            return S_OK;
        });
    const auto options = make_environment_options(kOwnBrowserArguments);
    const HRESULT hr = loader_.create_environment()(nullptr, config_.webview_cache_dir.c_str(),
                                                    options.get(), created.get());
    if (FAILED(hr)) retry_or_give_up("impossible de démarrer WebView2", hr);
}

void WebView2Shell::on_environment(ICoreWebView2Environment* environment) {
    environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
    auto created = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                HRESULT, ICoreWebView2Controller*>(
        [this](HRESULT hr, ICoreWebView2Controller* controller) {
            if (window_ == nullptr) return S_OK;
            if (FAILED(hr) || controller == nullptr) {
                retry_or_give_up("impossible de créer la vue web", FAILED(hr) ? hr : E_POINTER);
                return S_OK;
            }
            on_controller(controller);
            return S_OK;
        });
    if (HRESULT hr = environment->CreateCoreWebView2Controller(window_, created.get());
        FAILED(hr)) {
        retry_or_give_up("impossible de créer la vue web", hr);
    }
}

void WebView2Shell::on_controller(ICoreWebView2Controller* controller) {
    controller_ = ComPtr<ICoreWebView2Controller>::share(controller);
    // The theme's colour until the page draws: no white flash before a dark page.
    if (auto second = controller_.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
        second->put_DefaultBackgroundColor(
            COREWEBVIEW2_COLOR{255, background_.red, background_.green, background_.blue});
    }
    if (HRESULT hr = controller->get_CoreWebView2(view_.put()); FAILED(hr)) {
        retry_or_give_up("impossible de créer la vue web", hr);
        return;
    }
    failed_attempts_ = 0;
    // Whatever the environment or a policy asked, no debugger reaches the page.
    UINT32 browser = 0;
    if (HRESULT hr = view_->get_BrowserProcessId(&browser); FAILED(hr)) {
        give_up("impossible de vérifier la vue web", hr);
        return;
    }
    if (auto checked = check_browser_process(browser); !checked) {
        close_view();
        end_with(checked.error());
        return;
    }
    if (HRESULT hr = apply_page_policies(view_.get(), config_); FAILED(hr)) {
        give_up("impossible d'appliquer les règles de la page", hr);
        return;
    }
    add_page_handlers();

    RECT client{};
    GetClientRect(window_, &client);
    controller->put_Bounds(client);
    controller->put_IsVisible(IsIconic(window_) ? FALSE : TRUE);

    // The bridge must be in place before the page's first script runs: the
    // first navigation waits for the script's registration to complete.
    std::wstring script = win::to_wide(bridge_script(key_, BridgeTransport::WebView2));
    auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                              IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                              HRESULT, LPCWSTR>([this](HRESULT hr, LPCWSTR) {
        if (window_ == nullptr || !view_) return S_OK;
        if (FAILED(hr)) {
            give_up("impossible d'installer le pont de la page", hr);
            return S_OK;
        }
        view_->Navigate(win::to_wide(config_.page_origin() + "/").c_str());
        return S_OK;
    });
    const HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get());
    std::fill(script.begin(), script.end(), L'\0');
    if (FAILED(hr)) give_up("impossible d'installer le pont de la page", hr);
}

void WebView2Shell::add_page_handlers() {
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

    // A new document of the page: replies still due to the previous one are dropped.
    auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler,
                                   IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>(
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            BOOL cancelled = FALSE;
            args->get_Cancel(&cancelled);
            if (!cancelled) generation_.advance();
            return S_OK;
        });
    view_->add_NavigationStarting(navigation.get(), &token);

    auto receive = make_handler<ICoreWebView2WebMessageReceivedEventHandler,
                                IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>(
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (options_.self_test) on_self_test_call();
            auto deliver = [this](const std::string& message) {
                if (options_.self_test && is_answered_reply(message)) {
                    self_test_progress_.on_reply();
                }
                post(message);
            };
            handle_web_message(args, config_, key_, router_, generation_.bind(deliver));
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

    auto failed = make_handler<ICoreWebView2ProcessFailedEventHandler,
                               IID_ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                               ICoreWebView2ProcessFailedEventArgs*>(
        [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            on_process_failed(args);
            return S_OK;
        });
    view_->add_ProcessFailed(failed.get(), &token);
}

void WebView2Shell::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) return;
    const Recovery recovery = recovery_for(failed_process(kind), recoveries_);
    if (recovery == Recovery::None) return;
    std::cerr << "quillet : un processus de la vue web s'est arrêté (type " << kind << ")"
              << std::endl;
    // Never from inside the view's own event: from the loop, a moment later.
    std::function<void()> job;
    switch (recovery) {
        case Recovery::Reload:
            ++recoveries_;
            job = [this] { reload_page(); };
            break;
        case Recovery::Recreate:
            ++recoveries_;
            job = [this] {
                close_view();
                create_environment();
            };
            break;
        case Recovery::GiveUp:
            job = [this] {
                end_with(Error{"la vue web s'est arrêtée trop souvent (" +
                               std::to_string(recoveries_ + 1) + " fois)"});
            };
            break;
        case Recovery::None:
            return;
    }
    (void)timers_->run_at(win::TimerJobs::Clock::now(), std::move(job));
}

void WebView2Shell::on_self_test_call() {
    self_test_progress_.on_call();
    if (!self_test_progress_.page_answered() || picture_due_) return;
    picture_due_ = true;
    (void)run_after(kSelfTestSettle, [this] { take_self_test_picture(); });
}

void WebView2Shell::take_self_test_picture() {
    if (!view_) return end_with(Error{"auto-test : plus de vue web pour la photo"});
    ComPtr<IStream> stream;
    const HRESULT opened = SHCreateStreamOnFileEx(
        options_.self_test->picture.c_str(), STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE,
        FILE_ATTRIBUTE_NORMAL, TRUE, nullptr, stream.put());
    if (FAILED(opened)) return give_up("auto-test : impossible de créer l'image", opened);
    auto captured = make_handler<ICoreWebView2CapturePreviewCompletedHandler,
                                 IID_ICoreWebView2CapturePreviewCompletedHandler, HRESULT>(
        [this, stream](HRESULT hr) {
            stream->Commit(STGC_DEFAULT);
            if (FAILED(hr)) {
                give_up("auto-test : la photo de la vue a échoué", hr);
            } else {
                std::cerr << "auto-test : la page a répondu, image enregistrée" << std::endl;
                quit();
            }
            return S_OK;
        });
    if (HRESULT hr = view_->CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG,
                                           stream.get(), captured.get());
        FAILED(hr)) {
        give_up("auto-test : la photo de la vue a échoué", hr);
    }
}

}  // namespace

Result<std::unique_ptr<Shell>> make_webview2_shell(const AppConfig& config, const Router& router,
                                                   const BridgeKey& key,
                                                   const ShellOptions& options) {
    auto loader = Loader::load();
    if (!loader) {
        if (!options.self_test) {
            show_missing_runtime(win::to_wide(config.product_name), loader.error().what);
        }
        return fail("WebView2 introuvable : " + win::to_utf8(loader.error().what));
    }
    auto shell = std::make_unique<WebView2Shell>(config, router, key, std::move(*loader), options);
    if (auto ready = shell->init(); !ready) {
        if (!options.self_test) {
            MessageBoxW(
                nullptr,
                win::to_wide("quillet n'a pas pu ouvrir sa fenêtre.\n\n" + ready.error().message)
                    .c_str(),
                win::to_wide(config.product_name).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        }
        return tl::unexpected(ready.error());
    }
    return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace quillet::webview2
