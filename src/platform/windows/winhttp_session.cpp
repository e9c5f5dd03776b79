#include "platform/windows/winhttp_session.hpp"

#include <shlwapi.h>

#include <algorithm>
#include <vector>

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

}  // namespace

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
