#include <windows.h>

#include <string>

#include "app/environment.hpp"

namespace quillet {

namespace {

std::wstring wide(const char* text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

}  // namespace

std::optional<std::string> read_environment_variable(const char* name) {
    const std::wstring wname = wide(name);
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(wname.c_str(), value.data(), size);
    value.resize(size);
    if (value.empty()) return std::string();
    const int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(),
                            static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr);
    // Not valid UTF-16 (a lone surrogate): a byte that is never valid UTF-8.
    if (length <= 0) return std::string("\xff");
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(value.size()),
                        out.data(), length, nullptr, nullptr);
    return out;
}

bool set_environment_variable(const char* name, const std::optional<std::string>& value) {
    const std::wstring wname = wide(name);
    if (!value) return SetEnvironmentVariableW(wname.c_str(), nullptr) != 0;
    return SetEnvironmentVariableW(wname.c_str(), wide(value->c_str()).c_str()) != 0;
}

}  // namespace quillet
