#include "shell/webview2/loader.hpp"

#include <filesystem>
#include <utility>
#include <vector>

namespace quillet::webview2 {

namespace {

using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

template <class Fn>
Fn proc(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::filesystem::path executable_folder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

tl::expected<Loader, Loader::Missing> Loader::load() {
    // Only the copy beside the executable: never one found on the search path.
    const auto dll = executable_folder() / L"WebView2Loader.dll";
    Loader loader;
    loader.module_ = LoadLibraryExW(
        dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (loader.module_ == nullptr) {
        return tl::unexpected(
            Missing{L"le fichier WebView2Loader.dll, qui doit se trouver à côté "
                    L"de quillet.exe"});
    }
    loader.create_ =
        proc<CreateEnvironment>(loader.module_, "CreateCoreWebView2EnvironmentWithOptions");
    const auto version =
        proc<GetVersion>(loader.module_, "GetAvailableCoreWebView2BrowserVersionString");
    if (loader.create_ == nullptr || version == nullptr) {
        return tl::unexpected(
            Missing{L"un fichier WebView2Loader.dll valide, à côté de quillet.exe"});
    }
    LPWSTR found = nullptr;
    const HRESULT hr = version(nullptr, &found);
    if (found != nullptr) {
        loader.version_ = found;
        CoTaskMemFree(found);
    }
    if (FAILED(hr) || loader.version_.empty()) {
        return tl::unexpected(Missing{L"le runtime Microsoft Edge WebView2"});
    }
    return loader;
}

Loader::Loader(Loader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      create_(std::exchange(other.create_, nullptr)),
      version_(std::move(other.version_)) {}

Loader::~Loader() {
    if (module_ != nullptr) FreeLibrary(module_);
}

}  // namespace quillet::webview2
