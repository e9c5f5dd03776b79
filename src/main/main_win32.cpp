#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/run_host.hpp"
#include "platform/windows/wide.hpp"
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

// The command line as UTF-8 arguments, the program's name first.
std::vector<std::string> arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; wide != nullptr && i < count; ++i)
        out.push_back(quillet::win::to_utf8(wide[i]));
    if (wide != nullptr) LocalFree(wide);
    if (out.empty()) out.emplace_back("quillet");
    return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    name_main_thread();
    const auto args = arguments();
    namespace webview2 = quillet::webview2;
    webview2::ShellOptions options;
    options.self_test =
        webview2::self_test_from_arguments(args, quillet::compiled_build_settings().automation);
    quillet::WindowsPlatform platform([options](const quillet::AppConfig& config,
                                                const quillet::Router& router,
                                                const quillet::BridgeKey& key) {
        return webview2::make_webview2_shell(config, router, key, options);
    });
    if (options.self_test) {
        // Unattended: stderr and the exit status say how it went.
        platform.set_message_boxes(false);
        return quillet::run_host(platform);
    }
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    return quillet::run_command_line(platform, static_cast<int>(argv.size()), argv.data());
}
