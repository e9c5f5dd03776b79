#include <windows.h>

#include "app/run_host.hpp"
#include "platform/windows/single_instance.hpp"
#include "platform/windows/win32_platform.hpp"
#include "shell/webview2/webview2_shell.hpp"

namespace {

// Tools that list threads know the main thread by this name (Windows 10 1607
// and later; mingw's headers do not declare it).
void name_main_thread() {
    using Fn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const auto set = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set != nullptr) set(GetCurrentThread(), L"main");
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    name_main_thread();
    // A second copy brings the first one's window forward and ends.
    const auto instance =
        quillet::win::claim_single_instance(L"com.brindle.quillet", L"quillet.window");
    if (!instance.first) return quillet::kExitOk;
    quillet::WindowsPlatform platform(quillet::webview2::make_webview2_shell);
    return quillet::run_host(platform);
}
