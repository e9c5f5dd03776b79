#include "platform/windows/win32_update_downloader.hpp"

#include <algorithm>
#include <chrono>
#include <cwchar>

#include "platform/windows/wide.hpp"
#include "platform/windows/winhttp_session.hpp"

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A connection that has not answered by then is not going to.
constexpr milliseconds kConnectTimeout{20'000};
// A transfer slower than this for this long is dropped.
constexpr std::uint64_t kLowSpeedBytesPerSecond = 1024;
constexpr milliseconds kLowSpeedTime{60'000};
constexpr int kMaxRedirects = 5;

class Win32UpdateDownloader final : public UpdateDownloader {
public:
    explicit Win32UpdateDownloader(std::string user_agent) : agent_(win::to_wide(user_agent)) {}

    Result<std::vector<std::uint8_t>> get(const std::string& address, const DownloadLimits& limits,
                                          const DownloadProgress& progress) override {
        auto session = win::open_proxy_session(agent_);
        if (!session) return fail("WinHTTP indisponible");
        const auto deadline = Clock::now() + limits.max_time;
        std::string url = address;
        for (int hop = 0;; ++hop) {
            auto cracked = win::crack_url(url);
            if (!cracked || !cracked->secure || cracked->has_user_info) {
                return fail(hop == 0 ? "adresse refusée (https seulement)"
                                     : "redirection refusée (https seulement)");
            }
            auto location = std::optional<std::string>();
            auto body = exchange(*session, *cracked, limits, progress, deadline, location);
            if (!body) return body;
            if (!location) return body;
            if (hop >= kMaxRedirects) return fail("trop de redirections");
            auto next = win::resolve_url(url, *location);
            if (!next) return fail("redirection vers une adresse mal formée");
            url = *next;
        }
    }

private:
    // One request; a redirect is handed back in `location`, never followed here.
    Result<std::vector<std::uint8_t>> exchange(const win::ProxySession& session,
                                               const win::CrackedUrl& url,
                                               const DownloadLimits& limits,
                                               const DownloadProgress& progress,
                                               Clock::time_point deadline,
                                               std::optional<std::string>& location) {
        auto left = [&] {
            return std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        };
        if (left().count() <= 0) return fail("délai de téléchargement dépassé");
        win::UniqueInternet connection(
            WinHttpConnect(session.for_url(url), url.host.c_str(), url.port, 0));
        if (!connection) return fail("connexion impossible");
        win::UniqueInternet request(WinHttpOpenRequest(
            connection.get(), L"GET", url.path.c_str(), nullptr, WINHTTP_NO_REFERER,
            WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
        if (!request) return fail("requête impossible");
        HINTERNET r = request.get();
        win::use_proxy(session, r, url);
        DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof(no_redirects));
        const int connect_ms = static_cast<int>(std::min(left(), kConnectTimeout).count());
        const int receive_ms = static_cast<int>(std::min(left(), kLowSpeedTime).count());
        WinHttpSetTimeouts(r, connect_ms, connect_ms, receive_ms, receive_ms);
        if (!WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                0) ||
            !WinHttpReceiveResponse(r, nullptr)) {
            return fail("échec du téléchargement (" + win::winhttp_error(GetLastError()) + ")");
        }
        DWORD status = 0;
        DWORD size = sizeof(status);
        WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            wchar_t buffer[4096];
            DWORD bytes = sizeof(buffer);
            if (!WinHttpQueryHeaders(r, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                                     buffer, &bytes, WINHTTP_NO_HEADER_INDEX)) {
                return fail("réponse HTTP " + std::to_string(status));
            }
            location = win::to_utf8(std::wstring_view(buffer, bytes / sizeof(wchar_t)));
            return std::vector<std::uint8_t>();
        }
        if (status != 200) return fail("réponse HTTP " + std::to_string(status));

        std::optional<std::uint64_t> total;
        wchar_t length[32];
        DWORD length_bytes = sizeof(length);
        if (WinHttpQueryHeaders(r, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                                length, &length_bytes, WINHTTP_NO_HEADER_INDEX)) {
            total = std::wcstoull(length, nullptr, 10);
        }
        if (total && *total > limits.max_bytes) return fail("le fichier dépasse la taille permise");

        std::vector<std::uint8_t> body;
        std::vector<std::uint8_t> chunk(64 * 1024);
        auto window_start = Clock::now();
        std::uint64_t window_bytes = 0;
        for (;;) {
            if (left().count() <= 0) return fail("délai de téléchargement dépassé");
            DWORD read = 0;
            if (!WinHttpReadData(r, chunk.data(), static_cast<DWORD>(chunk.size()), &read)) {
                return fail("échec du téléchargement (" + win::winhttp_error(GetLastError()) + ")");
            }
            if (read == 0) break;
            if (body.size() + read > limits.max_bytes) {
                return fail("le fichier dépasse la taille permise");
            }
            body.insert(body.end(), chunk.begin(), chunk.begin() + read);
            if (!progress(body.size(), total)) return fail("téléchargement annulé");
            // The slowest transfer allowed: 1 KiB/s over each minute.
            window_bytes += read;
            if (Clock::now() - window_start >= kLowSpeedTime) {
                if (window_bytes < kLowSpeedBytesPerSecond * 60) {
                    return fail("téléchargement trop lent");
                }
                window_start = Clock::now();
                window_bytes = 0;
            }
        }
        // The final report, so that listeners see the whole size.
        (void)progress(body.size(), body.size());
        return body;
    }

    std::wstring agent_;
};

}  // namespace

std::unique_ptr<UpdateDownloader> make_win32_update_downloader(std::string user_agent) {
    return std::make_unique<Win32UpdateDownloader>(std::move(user_agent));
}

}  // namespace quillet
