#pragma once

#include <windows.h>

#include <WebView2.h>

#include <string>

#include "core/result.hpp"

namespace quillet::webview2 {

// WebView2Loader.dll, shipped beside the executable and loaded at run time
// (its static library is MSVC-only). Keeps the DLL loaded while it lives.
class Loader {
public:
    using CreateEnvironment =
        HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

    // What is missing, in French, for the message box: the loader DLL or the
    // WebView2 runtime itself.
    struct Missing {
        std::wstring what;
    };

    // Loads the DLL from the executable's folder and checks that a WebView2
    // runtime is installed.
    static tl::expected<Loader, Missing> load();

    Loader(Loader&& other) noexcept;
    Loader& operator=(Loader&&) = delete;
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;
    ~Loader();

    CreateEnvironment create_environment() const { return create_; }
    const std::wstring& runtime_version() const { return version_; }

private:
    Loader() = default;
    HMODULE module_ = nullptr;
    CreateEnvironment create_ = nullptr;
    std::wstring version_;
};

}  // namespace quillet::webview2
