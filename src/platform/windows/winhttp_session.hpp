#pragma once

#include <windows.h>

#include <winhttp.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/windows/handles.hpp"

namespace quillet::win {

inline void close_internet(HINTERNET h) { WinHttpCloseHandle(h); }
using UniqueInternet = Unique<HINTERNET, close_internet>;

// An absolute http(s) address as WinHTTP itself splits it, so that the scope
// check and the connection read the same parts.
struct CrackedUrl {
    std::wstring scheme;  // lower case
    std::wstring host;    // lower case
    INTERNET_PORT port = 0;
    std::wstring path;  // path and query, "/" when empty
    bool secure = false;
    bool has_user_info = false;
};

std::optional<CrackedUrl> crack_url(std::string_view url);

// `reference` (a Location header) resolved against `base`; nullopt when it
// cannot be.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// A WinHTTP error code as a short French text for the user.
std::string winhttp_error(DWORD code);

// Every WinHTTP timeout of `handle` (the response head's included) set to
// `remaining` (at least 1 ms).
void set_timeouts(HINTERNET handle, std::chrono::milliseconds remaining);

}  // namespace quillet::win
