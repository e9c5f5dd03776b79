#include "platform/windows/win32_http_client.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/windows/wide.hpp"
#include "platform/windows/winhttp_session.hpp"
#include "services/http_request_checks.hpp"

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The parts the shared checks read, as WinHTTP itself split the address.
HttpUrlParts parts_of(const win::CrackedUrl& url) {
    return HttpUrlParts{win::to_utf8(url.scheme), win::to_utf8(url.host), url.port,
                        url.has_user_info};
}

Result<win::CrackedUrl> parse_url(std::string_view url) {
    if (auto text = check_url_text(url); !text) return tl::unexpected(text.error());
    auto cracked = win::crack_url(url);
    if (!cracked) return refuse_address("adresse mal formée");
    if (auto origin = origin_of(parts_of(*cracked)); !origin) {
        return tl::unexpected(origin.error());
    }
    return std::move(*cracked);
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Transfer {
    std::uint64_t rid = 0;
    HttpRequest request;

    std::mutex mutex;
    bool cancelled = false;
    HINTERNET live = nullptr;  // the hop's request handle, closed by whoever comes first
    HttpClient::HeadCallback on_head;
    bool head_sent = false;
    std::optional<Result<std::string>> body;
    HttpClient::BodyCallback on_body;
    bool body_taken = false;
    Clock::time_point finished_at{};

    void send_head(Result<HttpHead> head) {
        HttpClient::HeadCallback callback;
        {
            std::lock_guard lock(mutex);
            if (head_sent) return;
            head_sent = true;
            callback = std::move(on_head);
        }
        if (callback) callback(std::move(head));
    }

    bool finish(Result<std::string> outcome) {
        HttpClient::BodyCallback reader;
        {
            std::lock_guard lock(mutex);
            finished_at = Clock::now();
            if (!on_body) {
                body = std::move(outcome);
                return false;
            }
            reader = std::move(on_body);
            body_taken = true;
        }
        reader(std::move(outcome));
        return true;
    }

    bool is_cancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }

    // Closing the request handle is how WinHTTP stops a call blocked on it.
    void cancel() {
        std::lock_guard lock(mutex);
        cancelled = true;
        if (live != nullptr) WinHttpCloseHandle(std::exchange(live, nullptr));
    }
};

// The request handle of one hop, registered with its transfer so that a
// cancel can close it; closed here otherwise.
class HopRequest {
public:
    HopRequest(Transfer& transfer, HINTERNET handle) : transfer_(transfer) {
        std::lock_guard lock(transfer_.mutex);
        if (transfer_.cancelled) {
            WinHttpCloseHandle(handle);
        } else {
            transfer_.live = handle;
            handle_ = handle;
        }
    }
    ~HopRequest() {
        std::lock_guard lock(transfer_.mutex);
        if (transfer_.live != nullptr && transfer_.live == handle_) {
            WinHttpCloseHandle(std::exchange(transfer_.live, nullptr));
        }
    }
    HopRequest(const HopRequest&) = delete;
    HopRequest& operator=(const HopRequest&) = delete;
    HINTERNET get() const { return handle_; }

private:
    Transfer& transfer_;
    HINTERNET handle_ = nullptr;
};

struct Exchange {
    int status = 0;
    std::string status_text;
    HttpHeaders headers;
    bool head_done = false;
    std::optional<std::string> redirect;
    std::string body;
};

std::optional<std::wstring> query_text(HINTERNET request, DWORD what) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    text.resize(size / sizeof(wchar_t));
    return text;
}

HttpHeaders parse_raw_headers(std::string_view raw) {
    HttpHeaders headers;
    bool status_line = true;
    while (!raw.empty()) {
        const auto end = raw.find("\r\n");
        const std::string_view line = raw.substr(0, end);
        raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 2);
        if (status_line) {
            status_line = false;
            continue;
        }
        if (line.empty()) continue;
        if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
            headers.back().second += " " + trim(line);  // an obsolete folded line
            continue;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
    }
    return headers;
}

class Win32HttpClient final : public HttpClient {
public:
    Win32HttpClient(WinHttpOptions options, HttpOrigin origin, win::ProxySession session)
        : options_(std::move(options)), origin_(std::move(origin)), session_(std::move(session)) {}

    ~Win32HttpClient() override {
        std::list<Worker> workers;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (auto& [rid, transfer] : transfers_) transfer->cancel();
            transfers_.clear();
            workers = std::move(workers_);
        }
        for (auto& worker : workers) worker.thread.join();
    }

    Result<void> check_scope(std::string_view url) const override {
        auto parsed = parse_url(url);
        if (!parsed) return tl::unexpected(parsed.error());
        return check_scope(*parsed);
    }

    std::uint64_t fetch(HttpRequest request, HeadCallback on_head) override {
        auto transfer = std::make_shared<Transfer>();
        transfer->rid = next_rid_.fetch_add(1);
        if (auto valid = check_request(request); !valid) {
            on_head(tl::unexpected(valid.error()));
            return transfer->rid;
        }
        if (auto scoped = check_scope(request.url); !scoped) {
            on_head(tl::unexpected(scoped.error()));
            return transfer->rid;
        }
        transfer->request = std::move(request);
        transfer->on_head = std::move(on_head);
        bool started = false;
        {
            std::lock_guard lock(mutex_);
            reap_workers();
            if (!stopping_ && make_room()) {
                transfers_.emplace(transfer->rid, transfer);
                auto done = std::make_shared<std::atomic<bool>>(false);
                workers_.push_back(Worker{std::thread([this, transfer, done] {
                                              run(*transfer);
                                              done->store(true);
                                          }),
                                          done});
                started = true;
            }
        }
        if (!started) {
            auto callback = std::move(transfer->on_head);
            callback(fail("Trop de requêtes HTTP en cours"));
        }
        return transfer->rid;
    }

    void read_body(std::uint64_t rid, BodyCallback on_body) override {
        std::shared_ptr<Transfer> transfer;
        {
            std::lock_guard lock(mutex_);
            if (auto it = transfers_.find(rid); it != transfers_.end()) transfer = it->second;
        }
        if (!transfer) {
            on_body(fail("Requête HTTP inconnue ou déjà lue"));
            return;
        }
        std::optional<Result<std::string>> ready;
        bool handed_over = false;
        {
            std::lock_guard lock(transfer->mutex);
            if (transfer->on_body || transfer->body_taken) {
                ready = fail("Le corps de cette réponse est déjà en cours de lecture");
            } else if (transfer->body) {
                ready = std::move(*transfer->body);
                transfer->body.reset();
                transfer->body_taken = true;
                handed_over = true;
            } else {
                transfer->on_body = std::move(on_body);
            }
        }
        if (handed_over) forget(rid, transfer.get());
        if (ready) on_body(std::move(*ready));
    }

    void cancel(std::uint64_t rid) override {
        std::shared_ptr<Transfer> transfer;
        {
            std::lock_guard lock(mutex_);
            if (auto it = transfers_.find(rid); it != transfers_.end()) {
                transfer = it->second;
                transfers_.erase(it);
            }
        }
        if (transfer) transfer->cancel();
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    Result<void> check_scope(const win::CrackedUrl& url) const {
        HttpOrigin allowed = origin_;
        if (options_.live_origin) {
            // The origin in use now, written as "scheme://host[:port]".
            auto live = win::crack_url(options_.live_origin());
            if (!live) return refuse_address("origine autorisée illisible");
            auto parsed = origin_of(parts_of(*live));
            if (!parsed) return refuse_address("origine autorisée illisible");
            allowed = std::move(*parsed);
        }
        return quillet::check_scope(parts_of(url), allowed);
    }

    void forget(std::uint64_t rid, const Transfer* transfer) {
        std::lock_guard lock(mutex_);
        if (auto it = transfers_.find(rid);
            it != transfers_.end() && it->second.get() == transfer) {
            transfers_.erase(it);
        }
    }

    void reap_workers() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    bool make_room() {
        if (transfers_.size() < options_.limits.max_open_requests) return true;
        auto oldest = transfers_.end();
        for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
            std::lock_guard lock(it->second->mutex);
            if (it->second->body && (oldest == transfers_.end() ||
                                     it->second->finished_at < oldest->second->finished_at)) {
                oldest = it;
            }
        }
        if (oldest == transfers_.end()) return false;
        transfers_.erase(oldest);
        return true;
    }

    void run(Transfer& transfer) {
        std::string url = transfer.request.url;
        std::string method = transfer.request.method;
        std::string body = transfer.request.body;
        Result<std::string> outcome = fail("Échec de la requête");
        bool head_ok = false;
        // One bound for the whole chain: redirects do not restart the clock.
        const auto head_deadline = Clock::now() + transfer.request.head_timeout.value_or(
                                                      options_.limits.default_head_timeout);
        for (int hop = 0;; ++hop) {
            auto parsed = parse_url(url);
            if (parsed) {
                if (auto scoped = check_scope(*parsed); !scoped) {
                    parsed = tl::unexpected(
                        Error{scoped.error().message + (hop > 0 ? " (redirection)" : "")});
                }
            }
            if (!parsed) {
                transfer.send_head(tl::unexpected(parsed.error()));
                break;
            }
            Exchange exchange;
            auto result = perform(transfer, *parsed, method, body, head_deadline, exchange);
            head_ok = exchange.head_done;
            if (!result) {
                if (exchange.head_done) {
                    outcome = tl::unexpected(result.error());
                } else {
                    transfer.send_head(tl::unexpected(result.error()));
                }
                break;
            }
            if (exchange.redirect) {
                if (hop >= options_.limits.max_redirects) {
                    transfer.send_head(fail("Échec de la requête : trop de redirections"));
                    break;
                }
                auto next = win::resolve_url(url, *exchange.redirect);
                if (!next) {
                    transfer.send_head(refuse_address("redirection vers une adresse mal formée"));
                    break;
                }
                url = *next;
                const int status = exchange.status;
                if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                    if (method != "HEAD") method = "GET";
                    body.clear();
                }
                continue;
            }
            outcome = std::move(exchange.body);
            break;
        }
        if (!head_ok) {
            transfer.send_head(fail("Échec de la requête"));  // a no-op when already sent
            (void)transfer.finish(fail("Échec de la requête : pas de réponse"));
            forget(transfer.rid, &transfer);
            return;
        }
        if (transfer.finish(std::move(outcome))) forget(transfer.rid, &transfer);
    }

    // Why a WinHTTP call failed, as the caller should be told. Wine reports
    // some time-outs as the socket's (WSAETIMEDOUT), so a call that failed
    // once its deadline passed is one too.
    Result<void> failure(Transfer& transfer, bool head_done, Clock::time_point deadline) {
        const DWORD code = GetLastError();
        if (transfer.is_cancelled()) return fail(std::string(kHttpCancelledPrefix));
        if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT || Clock::now() >= deadline) {
            return fail(std::string(kHttpTimeoutPrefix) +
                        (head_done ? " : la lecture de la réponse a pris trop de temps"
                                   : " : le serveur n'a pas répondu"));
        }
        return fail("Échec de la requête : " + win::winhttp_error(code));
    }

    // One exchange with the server: fails for transport errors, cancellation,
    // time bounds and the size bound; succeeds with the head and body read, or
    // with a redirect noted in `exchange`.
    Result<void> perform(Transfer& transfer, const win::CrackedUrl& url, const std::string& method,
                         const std::string& body, Clock::time_point head_deadline,
                         Exchange& exchange) {
        auto remaining = [](Clock::time_point deadline) {
            return std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        };
        if (remaining(head_deadline).count() <= 0) {
            return fail(std::string(kHttpTimeoutPrefix) + " : le serveur n'a pas répondu");
        }
        win::UniqueInternet connection(
            WinHttpConnect(session_.for_url(url), url.host.c_str(), url.port, 0));
        if (!connection) return failure(transfer, false, head_deadline);
        const std::wstring verb = win::to_wide(method);
        HopRequest request(
            transfer, WinHttpOpenRequest(connection.get(), verb.c_str(), url.path.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         url.secure ? WINHTTP_FLAG_SECURE : 0));
        if (request.get() == nullptr) {
            if (transfer.is_cancelled()) return fail(std::string(kHttpCancelledPrefix));
            return failure(transfer, false, head_deadline);
        }
        HINTERNET r = request.get();
        win::use_proxy(session_, r, url);
        DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof(no_redirects));
        win::set_timeouts(r, remaining(head_deadline));

        std::wstring lines;
        for (const auto& [name, value] : transfer.request.headers) {
            lines += win::to_wide(name + ": " + value) + L"\r\n";
        }
        if (!lines.empty() &&
            !WinHttpAddRequestHeaders(r, lines.c_str(), static_cast<DWORD>(-1L),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            return fail("En-tête HTTP refusé : " + win::winhttp_error(GetLastError()));
        }
        std::string payload = body;
        const auto size = static_cast<DWORD>(payload.size());
        if (!WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                payload.empty() ? WINHTTP_NO_REQUEST_DATA : payload.data(), size,
                                size, 0) ||
            !WinHttpReceiveResponse(r, nullptr)) {
            return failure(transfer, false, head_deadline);
        }
        if (transfer.is_cancelled()) return fail(std::string(kHttpCancelledPrefix));

        DWORD status = 0;
        DWORD status_size = sizeof(status);
        if (!WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                                 WINHTTP_NO_HEADER_INDEX)) {
            return fail("Échec de la requête : réponse sans en-tête");
        }
        exchange.status = static_cast<int>(status);
        exchange.status_text =
            trim(win::to_utf8(query_text(r, WINHTTP_QUERY_STATUS_TEXT).value_or(L"")));
        exchange.headers = parse_raw_headers(
            win::to_utf8(query_text(r, WINHTTP_QUERY_RAW_HEADERS_CRLF).value_or(L"")));
        if (is_redirect(exchange.status)) {
            for (const auto& [name, value] : exchange.headers) {
                if (ascii_lower(name) == "location") {
                    exchange.redirect = value;
                    return {};
                }
            }
        }
        exchange.head_done = true;
        const auto body_deadline = Clock::now() + options_.limits.body_timeout;
        transfer.send_head(HttpHead{transfer.rid, exchange.status, exchange.status_text,
                                    transfer_url(url), exchange.headers});
        if (method == "HEAD") return {};

        win::set_timeouts(r, remaining(body_deadline));
        std::string chunk(64 * 1024, '\0');
        for (;;) {
            if (transfer.is_cancelled()) return fail(std::string(kHttpCancelledPrefix));
            if (remaining(body_deadline).count() <= 0) {
                return fail(std::string(kHttpTimeoutPrefix) +
                            " : la lecture de la réponse a pris trop de temps");
            }
            DWORD read = 0;
            if (!WinHttpReadData(r, chunk.data(), static_cast<DWORD>(chunk.size()), &read)) {
                return failure(transfer, true, body_deadline);
            }
            if (read == 0) return {};
            if (exchange.body.size() + read > options_.limits.max_body_bytes) {
                return fail("Réponse trop volumineuse (plus de " +
                            std::to_string(options_.limits.max_body_bytes) + " octets)");
            }
            exchange.body.append(chunk.data(), read);
        }
    }

    // The address a hop reached, as the page sees it.
    static std::string transfer_url(const win::CrackedUrl& url) {
        const bool default_port = (url.secure && url.port == INTERNET_DEFAULT_HTTPS_PORT) ||
                                  (!url.secure && url.port == INTERNET_DEFAULT_HTTP_PORT);
        std::wstring text = url.scheme + L"://" + url.host;
        if (!default_port) text += L":" + std::to_wstring(url.port);
        return win::to_utf8(text + url.path);
    }

    WinHttpOptions options_;
    HttpOrigin origin_;
    win::ProxySession session_;
    std::atomic<std::uint64_t> next_rid_{1};
    std::mutex mutex_;
    bool stopping_ = false;
    std::map<std::uint64_t, std::shared_ptr<Transfer>> transfers_;
    std::list<Worker> workers_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_win32_http_client(WinHttpOptions options) {
    auto parsed = parse_url(options.origin);
    if (!parsed) return fail("Origine HTTP invalide : " + options.origin);
    auto origin = origin_of(parts_of(*parsed));
    if (!origin) return fail("Origine HTTP invalide : " + options.origin);
    const std::wstring agent = win::to_wide(options.user_agent);
    auto session = win::open_proxy_session(agent, options.automatic_proxy);
    if (!session) return tl::unexpected(session.error());
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    for (HINTERNET handle : {session->handle.get(), session->direct.get()}) {
        WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
    }
    return std::unique_ptr<HttpClient>(std::make_unique<Win32HttpClient>(
        std::move(options), std::move(*origin), std::move(*session)));
}

}  // namespace quillet
