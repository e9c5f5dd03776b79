#include "platform/windows/winhttp_session.hpp"

#include <shlwapi.h>

#include <algorithm>
#include <vector>

#include "app/origin.hpp"
#include "platform/windows/wide.hpp"

namespace quillet::win {

namespace {

std::wstring lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    });
    return text;
}

bool is_clean(std::string_view url) {
    return !url.empty() && url.size() <= 16384 && std::none_of(url.begin(), url.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\';
    });
}

// The strings WinHTTP hands over in GlobalAlloc'd memory.
struct IeProxyConfig : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
    IeProxyConfig() : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG{} {}
    ~IeProxyConfig() {
        for (LPWSTR text : {lpszAutoConfigUrl, lpszProxy, lpszProxyBypass}) {
            if (text != nullptr) GlobalFree(text);
        }
    }
    IeProxyConfig(const IeProxyConfig&) = delete;
    IeProxyConfig& operator=(const IeProxyConfig&) = delete;
};

struct ProxyInfo : WINHTTP_PROXY_INFO {
    ProxyInfo() : WINHTTP_PROXY_INFO{} {}
    ~ProxyInfo() {
        for (LPWSTR text : {lpszProxy, lpszProxyBypass}) {
            if (text != nullptr) GlobalFree(text);
        }
    }
    ProxyInfo(const ProxyInfo&) = delete;
    ProxyInfo& operator=(const ProxyInfo&) = delete;
};

// WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY: Windows 8.1 and later.
constexpr DWORD kAutomaticProxy = WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;

void set_proxy(HINTERNET request, DWORD access, LPWSTR proxy, LPWSTR bypass) {
    WINHTTP_PROXY_INFO info{access, proxy, bypass};
    WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof(info));
}

}  // namespace

Result<ProxySession> open_proxy_session(const std::wstring& agent, bool automatic) {
    const wchar_t* name = agent.empty() ? nullptr : agent.c_str();
    ProxySession session;
    if (automatic) {
        session.handle.reset(
            WinHttpOpen(name, kAutomaticProxy, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    }
    session.automatic = static_cast<bool>(session.handle);
    if (!session.handle) {
        session.handle.reset(WinHttpOpen(name, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    }
    session.direct.reset(WinHttpOpen(name, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.handle || !session.direct) return fail(system_error("WinHttpOpen"));
    return session;
}

HINTERNET ProxySession::for_url(const CrackedUrl& url) const {
    return is_loopback_host(url.host) ? direct.get() : handle.get();
}

bool is_loopback_host(const std::wstring& host) {
    if (host == L"::1") return true;
    return Origin{"https", to_utf8(host), 443}.is_loopback();
}

void use_proxy(const ProxySession& session, HINTERNET request, const CrackedUrl& url) {
    if (is_loopback_host(url.host)) {
        set_proxy(request, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr);
        return;
    }
    if (session.automatic) return;
    IeProxyConfig user;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&user)) return;
    if (user.fAutoDetect || user.lpszAutoConfigUrl != nullptr) {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        options.dwFlags = user.lpszAutoConfigUrl != nullptr ? WINHTTP_AUTOPROXY_CONFIG_URL
                                                            : WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags =
            user.fAutoDetect ? WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A : 0;
        options.lpszAutoConfigUrl = user.lpszAutoConfigUrl;
        options.fAutoLogonIfChallenged = TRUE;
        const std::wstring address =
            url.scheme + L"://" + url.host + L":" + std::to_wstring(url.port) + url.path;
        ProxyInfo found;
        if (WinHttpGetProxyForUrl(session.handle.get(), address.c_str(), &options, &found)) {
            set_proxy(request, found.dwAccessType, found.lpszProxy, found.lpszProxyBypass);
            return;
        }
    }
    if (user.lpszProxy != nullptr) {
        set_proxy(request, WINHTTP_ACCESS_TYPE_NAMED_PROXY, user.lpszProxy, user.lpszProxyBypass);
    }
}

std::optional<CrackedUrl> crack_url(std::string_view url) {
    if (!is_clean(url)) return std::nullopt;
    const std::wstring wide = to_wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUserNameLength = static_cast<DWORD>(-1);
    parts.dwPasswordLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
        return std::nullopt;
    }
    CrackedUrl out;
    out.scheme = lower(std::wstring(parts.lpszScheme, parts.dwSchemeLength));
    out.host = lower(std::wstring(parts.lpszHostName, parts.dwHostNameLength));
    out.port = parts.nPort;
    out.path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
               std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (out.path.empty() || out.path.front() != L'/') out.path.insert(0, L"/");
    out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    out.has_user_info = parts.dwUserNameLength > 0 || parts.dwPasswordLength > 0 ||
                        wide.find(L'@') < wide.find(L'/', wide.find(L"//") + 2);
    if (out.host.empty() || (out.scheme != L"http" && out.scheme != L"https")) return std::nullopt;
    return out;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
    if (!is_clean(reference)) return std::nullopt;
    const std::wstring wide_base = to_wide(base);
    const std::wstring wide_reference = to_wide(reference);
    std::vector<wchar_t> out(wide_base.size() + wide_reference.size() + 64);
    auto size = static_cast<DWORD>(out.size());
    if (FAILED(UrlCombineW(wide_base.c_str(), wide_reference.c_str(), out.data(), &size, 0))) {
        return std::nullopt;
    }
    return to_utf8(std::wstring_view(out.data(), size));
}

std::string winhttp_error(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            return "délai de connexion dépassé";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "nom d'hôte introuvable";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "connexion impossible";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "connexion interrompue";
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
            return "certificat du serveur refusé (erreur " + std::to_string(code) + ")";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "réponse du serveur invalide";
        default:
            return "erreur WinHTTP " + std::to_string(code);
    }
}

void set_timeouts(HINTERNET handle, std::chrono::milliseconds remaining) {
    const int ms = static_cast<int>(std::clamp<long long>(remaining.count(), 1, 0x7fffffff));
    WinHttpSetTimeouts(handle, ms, ms, ms, ms);
    // The wait for the response head has a bound of its own.
    DWORD head_ms = static_cast<DWORD>(ms);
    WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof(head_ms));
}

}  // namespace quillet::win
