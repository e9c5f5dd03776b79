#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/windows/message_window.hpp"
#include "platform/windows/wide.hpp"

namespace quillet::testing {

// Runs a command of the Unix side (Wine starts Unix programs given by their
// path) and gives its standard output, waiting on this thread while
// answering sent messages (the X side's read goes through our window).
inline std::string run_unix(const std::string& command,
                            std::chrono::seconds limit = std::chrono::seconds(10)) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path dir =
        std::filesystem::path(temp) / ("quillet-unix-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir);
    const auto out = dir / "out";
    const auto done = dir / "done";
    std::filesystem::remove(out);
    std::filesystem::remove(done);
    auto unix_path = [](const std::filesystem::path& p) {
        // Z: is the Unix root in Wine; other drives are found through the
        // prefix's dosdevices, so ask Wine for the Unix name.
        char* name = nullptr;
        using Fn = char*(CDECL*)(LPCWSTR);
        static auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        std::string result;
        if (fn != nullptr && (name = fn(p.c_str())) != nullptr) {
            result = name;
            HeapFree(GetProcessHeap(), 0, name);
        }
        return result;
    };
    const std::string script =
        command + " > '" + unix_path(out) + "' 2>/dev/null; touch '" + unix_path(dir) + "/done'";
    std::wstring line = L"/bin/sh -c \"" + win::to_wide(script) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return "(cannot start /bin/sh)";
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    win::wait_answering_sent_messages(std::chrono::steady_clock::now() + limit,
                                      [&] { return std::filesystem::exists(done); });
    std::ifstream in(out, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace quillet::testing
