// The WebView2 shell's own logic, without a runtime: what the browser may be
// started with, where the window first shows, what the page server answers
// (through stand-ins for the view's COM objects), the colour before the page
// draws, crash recovery, replies to an earlier document, and the self-test's
// command line.
#include <gtest/gtest.h>

#include <shlwapi.h>

#include <string>
#include <vector>

#include "app/config.hpp"
#include "assets/asset_table.hpp"
#include "platform/windows/wide.hpp"
#include "shell/webview2/browser_arguments.hpp"
#include "shell/webview2/page_background.hpp"
#include "shell/webview2/page_generation.hpp"
#include "shell/webview2/resource_server.hpp"
#include "shell/webview2/self_test.hpp"
#include "shell/webview2/view_recovery.hpp"
#include "shell/webview2/window_fit.hpp"

namespace quillet::webview2 {
namespace {

TEST(BrowserArguments, DebuggingSwitchesAreFoundHoweverTheyAreWritten) {
    struct Case {
        const wchar_t* arguments;
        bool debugging;
    };
    const Case cases[] = {
        {L"--remote-debugging-port=9222", true},
        {L"--disable-gpu --remote-debugging-pipe", true},
        {L"-remote-debugging-port=0", true},
        {L"/remote-debugging-port=9222", true},
        {L"--REMOTE-DEBUGGING-PORT=9222", true},
        {L"\"--remote-debugging-address=0.0.0.0\"", true},
        {L"--auto-open-devtools-for-tabs", true},
        {L"\"C:\\Program Files\\msedgewebview2.exe\" --type=browser --remote-debugging-port=1",
         true},
        {L"", false},
        {L"--disable-features=msWebOOUI,msPdfOOUI --proxy-server=proxy:8080", false},
        {L"--user-agent=\"remote-debugging-port\"", false},
        {L"remote-debugging-port=9222", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_debugging_switch(c.arguments), c.debugging) << win::to_utf8(c.arguments);
    }
}

TEST(BrowserArguments, OnlyTheDebuggingSwitchesAreTakenOut) {
    EXPECT_EQ(without_debugging_switches(L"--proxy-server=\"a b:8080\" --remote-debugging-port=9"
                                         L"  --lang=fr /Remote-Debugging-Pipe"),
              L"--proxy-server=\"a b:8080\" --lang=fr");
    EXPECT_EQ(without_debugging_switches(L"--remote-debugging-port=9222"), L"");
    EXPECT_FALSE(has_debugging_switch(kOwnBrowserArguments));
}

TEST(WindowFit, TheFirstWindowNeverExceedsTheWorkArea) {
    struct Case {
        const char* name;
        int width, height;
        Box work;
        Box expected;
    };
    const Case cases[] = {
        // 400 × 620 at 175 % with its frame, on 1080p less a 70 px task bar.
        {"175% on 1080p", 714, 1124, {0, 0, 1920, 1010}, {603, 0, 714, 1010}},
        {"fits, centred", 416, 659, {0, 0, 1920, 1040}, {752, 190, 416, 659}},
        {"monitor left of the primary", 416, 659, {-1280, 0, 1280, 984}, {-848, 162, 416, 659}},
        {"narrower than the window", 900, 500, {0, 40, 800, 560}, {0, 70, 800, 500}},
    };
    for (const auto& c : cases) {
        const Box placed = fit_in_work_area(c.width, c.height, c.work);
        EXPECT_EQ(placed.left, c.expected.left) << c.name;
        EXPECT_EQ(placed.top, c.expected.top) << c.name;
        EXPECT_EQ(placed.width, c.expected.width) << c.name;
        EXPECT_EQ(placed.height, c.expected.height) << c.name;
    }
}

// --- the page server, through stand-ins for the view's objects -------------

// Stack objects: reference counts are not kept.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface>
struct Fake : Interface {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

struct FakeResponse final : Fake<ICoreWebView2WebResourceResponse> {
    HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { return E_NOTIMPL; }
};

struct Made {
    int status;
    std::string headers;
    std::string body;
};

struct FakeEnvironment final : Fake<ICoreWebView2Environment> {
    int failures_left = 0;  // the next responses that cannot be made
    std::vector<Made> made;
    FakeResponse response;

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** out) override {
        if (failures_left > 0) {
            --failures_left;
            return E_OUTOFMEMORY;
        }
        std::string body;
        if (content != nullptr) {
            char buffer[4096];
            ULONG read = 0;
            while (SUCCEEDED(content->Read(buffer, sizeof(buffer), &read)) && read > 0)
                body.append(buffer, read);
        }
        made.push_back({status, win::to_utf8(headers), body});
        *out = &response;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
        ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
};

struct FakeRequest final : Fake<ICoreWebView2WebResourceRequest> {
    std::wstring uri;
    bool uri_fails = false;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        if (uri_fails) return E_FAIL;
        *out = static_cast<LPWSTR>(CoTaskMemAlloc((uri.size() + 1) * sizeof(wchar_t)));
        std::copy(uri.c_str(), uri.c_str() + uri.size() + 1, *out);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override {
        return E_NOTIMPL;
    }
};

struct FakeArgs final : Fake<ICoreWebView2WebResourceRequestedEventArgs> {
    FakeRequest request;
    bool request_fails = false;
    int responses_set = 0;
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        if (request_fails) return E_FAIL;
        *out = &request;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        if (response != nullptr) ++responses_set;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT*) override {
        return E_NOTIMPL;
    }
};
#pragma GCC diagnostic pop

AppConfig page_config() {
    AppConfig config;
    config.page_scheme = "https";
    config.page_host = "quillet.localhost";
    config.openai_origin = *parse_origin("https://api.openai.com");
    return config;
}

TEST(PageServer, EveryRequestIsAnswered) {
    const AppConfig config = page_config();
    const AssetTable assets(embedded_assets());
    const auto* index = assets.find("/index.html");
    ASSERT_NE(index, nullptr);
    const std::string index_body = *decompress(*index);

    struct Case {
        const char* name;
        const wchar_t* uri;
        bool request_fails;
        bool uri_fails;
        int create_failures;
        int status;
        bool index_body;
    };
    const Case cases[] = {
        {"the page", L"https://quillet.localhost/", false, false, 0, 200, true},
        {"an unknown path falls back to the page", L"https://quillet.localhost/x?y#z", false, false,
         0, 200, true},
        {"another host", L"https://quillet.localhost.evil.example/", false, false, 0, 404, false},
        {"an unreadable request", L"", true, false, 0, 400, false},
        {"an unreadable address", L"", false, true, 0, 400, false},
        {"an answer that cannot be made", L"https://quillet.localhost/", false, false, 1, 500,
         false},
    };
    for (const auto& c : cases) {
        FakeEnvironment environment;
        environment.failures_left = c.create_failures;
        FakeArgs args;
        args.request_fails = c.request_fails;
        args.request.uri_fails = c.uri_fails;
        args.request.uri = c.uri;
        serve_page_request(&environment, &args, config, assets);
        ASSERT_EQ(args.responses_set, 1) << c.name;
        ASSERT_EQ(environment.made.size(), 1u) << c.name;
        const Made& made = environment.made.front();
        EXPECT_EQ(made.status, c.status) << c.name;
        EXPECT_NE(made.headers.find("X-Content-Type-Options: nosniff"), std::string::npos)
            << c.name;
        if (c.index_body) {
            EXPECT_EQ(made.body, index_body) << c.name;
            EXPECT_NE(made.headers.find("Content-Security-Policy: "), std::string::npos);
            EXPECT_NE(made.headers.find("Content-Type: text/html"), std::string::npos);
        } else {
            EXPECT_EQ(made.body, "") << c.name;
        }
    }
}

TEST(PageBackground, FollowsTheSavedTheme) {
    struct Case {
        const char* settings;
        Rgb expected;
    };
    const Case cases[] = {
        {R"({"theme":"dark","language":"fr"})", kDarkBackground},
        {R"({"theme":"light"})", kLightBackground},
        {R"({})", kLightBackground},
        {R"({"theme":["dark"]})", kLightBackground},
        {R"(["dark"])", kLightBackground},
        {"{\"theme\":\"dark\"", kLightBackground},
        {"", kLightBackground},
    };
    for (const auto& c : cases) EXPECT_EQ(page_background(c.settings), c.expected) << c.settings;
    EXPECT_EQ(page_background_in("Z:\\no\\such\\folder"), kLightBackground);
}

TEST(ViewRecovery, ReloadsRecreatesThenGivesUp) {
    EXPECT_EQ(recovery_for(FailedProcess::Render, 0), Recovery::Reload);
    EXPECT_EQ(recovery_for(FailedProcess::RenderUnresponsive, 1), Recovery::Reload);
    EXPECT_EQ(recovery_for(FailedProcess::Browser, 0), Recovery::Recreate);
    EXPECT_EQ(recovery_for(FailedProcess::Browser, kMaxRecoveries - 1), Recovery::Recreate);
    EXPECT_EQ(recovery_for(FailedProcess::Browser, kMaxRecoveries), Recovery::GiveUp);
    EXPECT_EQ(recovery_for(FailedProcess::Render, kMaxRecoveries), Recovery::GiveUp);
    // What the runtime brings back by itself never counts, nor ends anything.
    EXPECT_EQ(recovery_for(FailedProcess::Other, kMaxRecoveries), Recovery::None);
    EXPECT_EQ(recovery_for(FailedProcess::FrameRender, 0), Recovery::None);
}

TEST(ViewRecovery, CreationRetriesAreFewAndSpaced) {
    std::chrono::milliseconds total{0};
    for (int failed = 1; failed < kCreationAttempts; ++failed) {
        EXPECT_GE(creation_retry_delay(failed), std::chrono::milliseconds(500));
        total += creation_retry_delay(failed);
    }
    EXPECT_GE(kCreationAttempts, 2);
    EXPECT_LE(total, std::chrono::seconds(10));
}

TEST(PageGeneration, RepliesToAnEarlierDocumentAreDropped) {
    PageGeneration generation;
    std::vector<std::string> posted;
    auto to_page = [&posted](const std::string& json) { posted.push_back(json); };
    generation.advance();  // the first document
    auto first = generation.bind(to_page);
    first("one");
    generation.advance();  // reloaded
    auto second = generation.bind(to_page);
    first("late for the first document");
    second("two");
    EXPECT_EQ(posted, (std::vector<std::string>{"one", "two"}));
}

TEST(SelfTest, OnlyAutomationBuildsKnowTheCommandLine) {
    using Args = std::vector<std::string>;
    const auto test = self_test_from_arguments({"quillet.exe", "--self-test", "C:\\a.png"}, true);
    ASSERT_TRUE(test);
    EXPECT_EQ(test->picture, std::filesystem::path(L"C:\\a.png"));
    EXPECT_FALSE(self_test_from_arguments({"quillet.exe", "--self-test", "C:\\a.png"}, false));
    EXPECT_FALSE(self_test_from_arguments(Args{"quillet.exe", "--self-test"}, true));
    EXPECT_FALSE(self_test_from_arguments({"quillet.exe", "--self-test", "C:\\a.txt"}, true));
    EXPECT_FALSE(self_test_from_arguments({"quillet.exe", "--trigger", "C:\\a.png"}, true));
}

TEST(SelfTest, ThePageAnswersWhenItCallsAgainAfterAReply) {
    SelfTestProgress progress;
    progress.on_call();
    progress.on_call();  // calls made at once: nothing answered yet
    EXPECT_FALSE(progress.page_answered());
    progress.on_reply();
    EXPECT_FALSE(progress.page_answered());
    progress.on_call();
    EXPECT_TRUE(progress.page_answered());
}

}  // namespace
}  // namespace quillet::webview2
