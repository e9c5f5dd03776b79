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

// A session that follows the user's proxy settings. Windows 8.1 and later
// resolve them themselves (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY: the user's
// settings, PAC scripts, automatic detection); before, or where that access
// type is refused, the session has WinHTTP's own default and each request
// asks for the user's settings itself (use_proxy).
struct ProxySession {
    UniqueInternet handle;
    // Without any proxy: the loopback hosts' session (a request's own
    // WINHTTP_OPTION_PROXY is not honoured everywhere).
    UniqueInternet direct;
    bool automatic = false;

    // The session a connection to `url` goes through.
    HINTERNET for_url(const struct CrackedUrl& url) const;
};

Result<ProxySession> open_proxy_session(const std::wstring& agent, bool automatic = true);

// Sets `request`'s proxy for `url`: none for a loopback host, whatever the
// settings say (a local server's key and texts never go through a proxy; its
// connection also comes from `direct`); the user's settings or PAC script's
// answer when the session cannot find them itself.
void use_proxy(const ProxySession& session, HINTERNET request, const CrackedUrl& url);

// Whether `host` (as WinHttpCrackUrl gives it) is the loopback interface.
bool is_loopback_host(const std::wstring& host);

// A WinHTTP error code as a short French text for the user.
std::string winhttp_error(DWORD code);

// Every WinHTTP timeout of `handle` (the response head's included) set to
// `remaining` (at least 1 ms).
void set_timeouts(HINTERNET handle, std::chrono::milliseconds remaining);

}  // namespace quillet::win
