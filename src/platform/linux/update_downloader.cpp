#include "platform/linux/update_downloader.hpp"

#include <curl/curl.h>

#include <string>

#include "platform/linux/curl_proxy_rule.hpp"

namespace quillet {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// A connection that has not answered by then is not going to.
constexpr long kConnectTimeoutSeconds = 20;
// A transfer slower than this for this long is dropped.
constexpr long kLowSpeedBytesPerSecond = 1024;
constexpr long kLowSpeedSeconds = 60;
constexpr long kMaxRedirects = 5;

struct Transfer {
    const DownloadLimits* limits = nullptr;
    const DownloadProgress* progress = nullptr;
    std::vector<std::uint8_t> body;
    bool too_large = false;
    bool cancelled = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (t->body.size() + n > t->limits->max_bytes) {
        t->too_large = true;
        return 0;  // aborts the transfer
    }
    t->body.insert(t->body.end(), data, data + n);
    return n;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (total > 0 && static_cast<std::uint64_t>(total) > t->limits->max_bytes) {
        t->too_large = true;
        return 1;
    }
    std::optional<std::uint64_t> announced;
    if (total > 0) announced = static_cast<std::uint64_t>(total);
    if (!(*t->progress)(static_cast<std::uint64_t>(now < 0 ? 0 : now), announced)) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

class CurlUpdateDownloader final : public UpdateDownloader {
public:
    explicit CurlUpdateDownloader(UpdateDownloaderOptions options) : options_(std::move(options)) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }
    ~CurlUpdateDownloader() override { curl_global_cleanup(); }
    CurlUpdateDownloader(const CurlUpdateDownloader&) = delete;
    CurlUpdateDownloader& operator=(const CurlUpdateDownloader&) = delete;

    Result<std::vector<std::uint8_t>> get(const std::string& url, const DownloadLimits& limits,
                                          const DownloadProgress& progress) override {
        CurlHandle curl(curl_easy_init());
        if (!curl) return fail("libcurl indisponible");
        Transfer transfer;
        transfer.limits = &limits;
        transfer.progress = &progress;

        CURL* h = curl.get();
        bool ok =
            curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            never_proxy_loopback(h) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(limits.max_time.count())) ==
                CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                             static_cast<curl_off_t>(limits.max_bytes)) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
        if (ok && !options_.ca_file.empty()) {
            ok = curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str()) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
        }
        if (!ok) return fail("réglage de libcurl refusé");

        CURLcode code = curl_easy_perform(h);
        if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            return fail("le fichier dépasse la taille permise");
        }
        if (transfer.cancelled) return fail("téléchargement annulé");
        if (code != CURLE_OK)
            return fail(std::string("échec du téléchargement (") + curl_easy_strerror(code) + ")");
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) return fail("réponse HTTP " + std::to_string(status));
        // The final report, so that listeners see the whole size.
        (void)progress(transfer.body.size(), transfer.body.size());
        return std::move(transfer.body);
    }

private:
    UpdateDownloaderOptions options_;
};

}  // namespace

std::unique_ptr<UpdateDownloader> make_curl_update_downloader(UpdateDownloaderOptions options) {
    return std::make_unique<CurlUpdateDownloader>(std::move(options));
}

}  // namespace quillet
