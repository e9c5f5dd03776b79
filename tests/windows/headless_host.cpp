// quillet-headless-test.exe: the real Win32 services and capture, with a
// stand-in for the web view window, so that the whole host loop runs under
// Wine. Never shipped. Each rewrite-request is answered, like the page would,
// by the command replace_selection with the text in capitals, after
// --answer-delay-ms (default 0). Events and answers go to stdout, one a line.
// With --trigger it asks the running headless copy to capture, as
// `quillet --trigger` does. Each `--call <command> <json>` is dispatched once
// the loop runs, in order, each after the previous answer: "answer <command>
// <json>" or "error <command> <message>".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/run_host.hpp"
#include "app/shell.hpp"
#include "bridge/router.hpp"
#include "platform/windows/message_window.hpp"
#include "platform/windows/timer_jobs.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/win32_platform.hpp"

namespace quillet {
namespace {

constexpr UINT kRunJobs = WM_APP + 1;

void print_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string upper_case(const std::string& text) {
    std::wstring wide = win::to_wide(text);
    if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return win::to_utf8(wide);
}

// The shell: a message-only window and the thread's message loop.
struct Call {
    std::string command;
    std::string args;
};

class StubShell final : public Shell {
public:
    StubShell(const Router& router, int answer_delay_ms, std::vector<Call> calls)
        : router_(router), answer_delay_ms_(answer_delay_ms), calls_(calls.begin(), calls.end()) {}

    Result<void> run(std::function<Result<void>()> ready) override {
        main_thread_ = GetCurrentThreadId();
        auto window = win::MessageWindow::create(
            [this](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
                if (message != kRunJobs) return std::nullopt;
                run_jobs();
                return 0;
            });
        if (!window) return tl::unexpected(window.error());
        window_ = std::move(*window);
        auto timers = win::TimerJobs::create();
        if (!timers) return tl::unexpected(timers.error());
        timers_ = std::move(*timers);
        if (auto r = ready(); !r) return r;
        print_line("ready");
        call_next();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        timers_->clear();
        std::lock_guard lock(mutex_);
        ended_ = true;
        return {};
    }

    void quit() override { PostThreadMessageW(main_thread_, WM_QUIT, 0, 0); }

    Result<void> run_on_main(std::function<void()> job) override {
        if (GetCurrentThreadId() == main_thread_) {
            job();
            return {};
        }
        std::lock_guard lock(mutex_);
        if (ended_ || !window_) return fail("the event loop has ended");
        jobs_.push_back(std::move(job));
        PostMessageW(window_->hwnd(), kRunJobs, 0, 0);
        return {};
    }

    // As the real shell: a window timer, so the paste's settle never blocks the loop.
    Result<void> run_after(std::chrono::milliseconds delay, std::function<void()> job) override {
        const auto due = win::TimerJobs::Clock::now() + delay;
        return run_on_main([this, due, job = std::move(job)]() mutable {
            (void)timers_->run_at(due, std::move(job));
        });
    }

    void reload_page() override { print_line("reload-page"); }

    void emit(std::string_view event, const OrderedJson& payload) override {
        print_line(std::string(event) + " " + payload.dump());
        if (event != "rewrite-request") return;
        const std::string text = upper_case(payload.at("text").get<std::string>());
        // The page answers later, from its own event loop.
        std::lock_guard lock(mutex_);
        jobs_.push_back([this, text] { answer(text); });
        PostMessageW(window_->hwnd(), kRunJobs, 0, 0);
    }

private:
    // The page's calls given on the command line, as the page would make them.
    void call_next() {
        if (calls_.empty()) return;
        Call call = std::move(calls_.front());
        calls_.pop_front();
        router_.dispatch(call.command, Json::parse(call.args), [this, call](Result<Json> answer) {
            print_line(answer ? "answer " + call.command + " " + answer->dump()
                              : "error " + call.command + " " + answer.error().message);
            (void)run_on_main([this] { call_next(); });
        });
    }

    void answer(const std::string& text) {
        if (answer_delay_ms_ > 0) {
            // Let the loop run meanwhile, as the page's network wait would.
            const DWORD until = GetTickCount() + static_cast<DWORD>(answer_delay_ms_);
            MSG msg;
            while (static_cast<int>(until - GetTickCount()) > 0) {
                MsgWaitForMultipleObjects(0, nullptr, FALSE, until - GetTickCount(), QS_ALLINPUT);
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            }
        }
        router_.dispatch("replace_selection", Json{{"text", text}}, [](Result<Json> answer) {
            print_line(answer ? "replaced" : "replace-error " + answer.error().message);
        });
    }

    void run_jobs() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    const Router& router_;
    int answer_delay_ms_;
    std::deque<Call> calls_;
    DWORD main_thread_ = 0;
    std::unique_ptr<win::MessageWindow> window_;
    std::unique_ptr<win::TimerJobs> timers_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool ended_ = false;
};

class HeadlessPlatform final : public WindowsPlatform {
public:
    HeadlessPlatform(int answer_delay_ms, std::vector<Call> calls)
        : WindowsPlatform({}, L".headless-test"),
          answer_delay_ms_(answer_delay_ms),
          calls_(std::move(calls)) {}

    Result<std::unique_ptr<SessionInstance>> claim_instance(const AppConfig& config) override {
        auto instance = WindowsPlatform::claim_instance(config);
        if (instance && !*instance) print_line("already-running");
        return instance;
    }

    Result<std::unique_ptr<Shell>> make_shell(const AppConfig&, const Router& router,
                                              const BridgeKey&) override {
        return std::unique_ptr<Shell>(
            std::make_unique<StubShell>(router, answer_delay_ms_, std::move(calls_)));
    }

private:
    int answer_delay_ms_;
    std::vector<Call> calls_;
};

}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
    int delay = 0;
    bool trigger = false;
    std::vector<quillet::Call> calls;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--answer-delay-ms" && i + 1 < argc)
            delay = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--trigger") trigger = true;
        if (std::string(argv[i]) == "--call" && i + 2 < argc) {
            calls.push_back({argv[i + 1], argv[i + 2]});
            i += 2;
        }
    }
    quillet::HeadlessPlatform platform(delay, std::move(calls));
    // --trigger: what `quillet --trigger` does, to the headless copy.
    return trigger ? quillet::run_trigger(platform) : quillet::run_host(platform);
}
