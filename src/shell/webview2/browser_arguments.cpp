#include "shell/webview2/browser_arguments.hpp"

#include <windows.h>

#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "platform/windows/handles.hpp"
#include "platform/windows/wide.hpp"

namespace quillet::webview2 {

namespace {

constexpr wchar_t kEnvironmentArguments[] = L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
constexpr wchar_t kPolicyKey[] =
    L"Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments";

// Whitespace-separated tokens; quotes group and stay in the token.
std::vector<std::wstring_view> tokens(std::wstring_view text) {
    std::vector<std::wstring_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::iswspace(text[i])) ++i;
        if (i == text.size()) break;
        const std::size_t start = i;
        bool quoted = false;
        while (i < text.size() && (quoted || !std::iswspace(text[i]))) {
            if (text[i] == L'"') quoted = !quoted;
            ++i;
        }
        out.push_back(text.substr(start, i - start));
    }
    return out;
}

// The switch's name in lower case ("" for a token that is not a switch).
std::wstring switch_name(std::wstring_view token) {
    std::wstring bare;
    for (wchar_t c : token)
        if (c != L'"') bare += static_cast<wchar_t>(std::towlower(c));
    std::size_t start = 0;
    if (bare.starts_with(L"--")) {
        start = 2;
    } else if (bare.starts_with(L"-") || bare.starts_with(L"/")) {
        start = 1;
    } else {
        return {};
    }
    const std::size_t end = bare.find(L'=', start);
    return bare.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

bool is_debugging_switch(std::wstring_view token) {
    const std::wstring name = switch_name(token);
    return name.starts_with(L"remote-debugging") || name == L"auto-open-devtools-for-tabs";
}

std::wstring read_string(HKEY root, const wchar_t* key, const std::wstring& value) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return {};
    const win::UniqueKey owned(opened);
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(opened, value.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0) {
        return {};
    }
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(opened, value.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(text.data()), &bytes) != ERROR_SUCCESS) {
        return {};
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

}  // namespace

bool has_debugging_switch(std::wstring_view command_line) {
    const auto all = tokens(command_line);
    return std::any_of(all.begin(), all.end(), is_debugging_switch);
}

std::wstring without_debugging_switches(std::wstring_view arguments) {
    std::wstring kept;
    for (const auto token : tokens(arguments)) {
        if (is_debugging_switch(token)) continue;
        if (!kept.empty()) kept += L' ';
        kept += token;
    }
    return kept;
}

Result<void> guard_browser_arguments(const std::wstring& executable_name) {
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetEnvironmentVariableW(kEnvironmentArguments, buffer.data(),
                                            static_cast<DWORD>(buffer.size()));
    if (n > 0 && n < buffer.size()) {
        const std::wstring kept = without_debugging_switches(std::wstring_view(buffer.data(), n));
        SetEnvironmentVariableW(kEnvironmentArguments, kept.empty() ? nullptr : kept.c_str());
    }
    // A policy names the program by its file name, or "*" for every program.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        for (const std::wstring& name : {executable_name, std::wstring(L"*")}) {
            if (has_debugging_switch(read_string(root, kPolicyKey, name))) {
                return fail(
                    "une règle de cet ordinateur ouvre la vue web au débogage à distance "
                    "(AdditionalBrowserArguments) ; quillet refuse de démarrer ainsi");
            }
        }
    }
    return {};
}

Result<void> check_browser_process(unsigned long process_id) {
    // ProcessCommandLineInformation (Windows 8.1 and later).
    constexpr auto kCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
    using Query = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    const win::UniqueHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (query == nullptr || !process) {
        return fail(win::system_error("lecture des arguments de la vue web impossible"));
    }
    ULONG size = 0;
    query(process.get(), kCommandLineInformation, nullptr, 0, &size);
    if (size < sizeof(UNICODE_STRING)) return fail("arguments de la vue web illisibles");
    std::vector<std::uint8_t> data(size);
    if (query(process.get(), kCommandLineInformation, data.data(), size, &size) < 0) {
        return fail("arguments de la vue web illisibles");
    }
    const auto* text = reinterpret_cast<const UNICODE_STRING*>(data.data());
    const std::wstring_view command_line(text->Buffer, text->Length / sizeof(wchar_t));
    if (has_debugging_switch(command_line)) {
        return fail("la vue web a été lancée avec un port de débogage ouvert ; quillet la ferme");
    }
    return {};
}

}  // namespace quillet::webview2
