#include "platform/linux/curl_http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/curl_proxy_rule.hpp"
#include "services/http_request_checks.hpp"

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Parses an absolute http(s) address with curl's own parser, the one the
// transfer then uses, so that the check and the connection cannot disagree.
Result<UrlHandle> parse_url(std::string_view url) {
    if (auto text = check_url_text(url); !text) {
        return tl::unexpected(text.error());
    }
    UrlHandle handle(curl_url());
    if (!handle) {
        return fail("Mémoire insuffisante");
    }
    if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return refuse_address("adresse mal formée");
    }
    return handle;
}

Result<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) {
        return refuse_address("adresse incomplète");
    }
    CurlString owned(raw);
    return std::string(owned.get());
}

bool has_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    const bool present = curl_url_get(url, part, &raw, 0) == CURLUE_OK && raw != nullptr;
    CurlString owned(raw);
    return present;
}

// The parts the shared checks read, as curl itself split the address.
Result<HttpUrlParts> parts_of(CURLU* url) {
    auto scheme = url_part(url, CURLUPART_SCHEME, 0);
    auto host = url_part(url, CURLUPART_HOST, 0);
    auto port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) {
        return refuse_address("adresse incomplète");
    }
    const int number = std::atoi(port->c_str());
    if (number <= 0 || number > 65535) {
        return refuse_address("adresse mal formée");
    }
    const bool user_info = has_part(url, CURLUPART_USER) || has_part(url, CURLUPART_PASSWORD) ||
                           has_part(url, CURLUPART_OPTIONS);
    return HttpUrlParts{*scheme, *host, static_cast<std::uint16_t>(number), user_info};
}

Result<HttpOrigin> origin_of(CURLU* url) {
    auto parts = parts_of(url);
    if (!parts) {
        return tl::unexpected(parts.error());
    }
    return origin_of(*parts);
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::once_flag curl_initialised;

struct Transfer {
    std::uint64_t rid = 0;
    HttpRequest request;

    std::mutex mutex;
    bool cancelled = false;
    CURLM* multi = nullptr;            // set while a transfer runs, for wake-ups
    HttpClient::HeadCallback on_head;  // taken when called
    bool head_sent = false;
    std::optional<Result<std::string>> body;  // the outcome, until read
    HttpClient::BodyCallback on_body;         // a reader waiting for it
    bool body_taken = false;
    Clock::time_point finished_at{};

    // Calls the head callback once.
    void send_head(Result<HttpHead> head) {
        HttpClient::HeadCallback callback;
        {
            std::lock_guard lock(mutex);
            if (head_sent) {
                return;
            }
            head_sent = true;
            callback = std::move(on_head);
        }
        if (callback) {
            callback(std::move(head));
        }
    }

    // Stores the body's outcome or hands it to a waiting reader; true when handed over.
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
};

// What one exchange (one hop of a redirect chain) saw.
struct Exchange {
    Transfer* transfer = nullptr;
    const HttpLimits* limits = nullptr;
    std::string url;
    int status = 0;
    std::string status_text;
    HttpHeaders headers;
    bool head_done = false;
    Clock::time_point head_at{};
    std::optional<std::string> redirect;
    bool too_large = false;
    std::string body;

    void on_header_line(std::string_view line) {
        if (line.starts_with("HTTP/")) {
            headers.clear();
            status = 0;
            status_text.clear();
            const auto space = line.find(' ');
            if (space != std::string_view::npos) {
                const auto rest = line.substr(space + 1);
                const auto code_end = rest.find(' ');
                const std::string code(rest.substr(0, code_end));
                status = std::atoi(code.c_str());
                if (code_end != std::string_view::npos) {
                    status_text = trim(rest.substr(code_end + 1));
                }
            }
            return;
        }
        if ((line.starts_with(' ') || line.starts_with('\t')) && !headers.empty()) {
            headers.back().second += " " + trim(line);  // an obsolete folded line
            return;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
    }

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (ascii_lower(key) == name) {
                return value;
            }
        }
        return std::nullopt;
    }

    // Returns false to stop the exchange.
    bool on_head_end() {
        if (status < 200) {
            return true;  // an interim response; the real head follows
        }
        if (is_redirect(status)) {
            if (auto location = header("location")) {
                redirect = *location;
                return false;
            }
        }
        head_done = true;
        head_at = Clock::now();
        transfer->send_head(HttpHead{transfer->rid, status, status_text, url, headers});
        return true;
    }

    static std::size_t header_cb(char* data, std::size_t size, std::size_t count, void* self) {
        auto& exchange = *static_cast<Exchange*>(self);
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            if (!exchange.on_head_end()) {
                return 0;
            }
        } else {
            exchange.on_header_line(line);
        }
        return size * count;
    }

    static std::size_t write_cb(char* data, std::size_t size, std::size_t count, void* self) {
        auto& exchange = *static_cast<Exchange*>(self);
        const std::size_t n = size * count;
        if (exchange.body.size() + n > exchange.limits->max_body_bytes) {
            exchange.too_large = true;
            return 0;
        }
        exchange.body.append(data, n);
        return n;
    }
};

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient(CurlHttpOptions options, HttpOrigin origin)
        : options_(std::move(options)), origin_(std::move(origin)) {}

    ~CurlHttpClient() override {
        std::list<Worker> workers;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (auto& [rid, transfer] : transfers_) {
                wake_cancelled(*transfer);
            }
            transfers_.clear();
            workers = std::move(workers_);
        }
        for (auto& worker : workers) {
            worker.thread.join();
        }
    }

    Result<void> check_scope(std::string_view url) const override {
        auto parsed = parse_url(url);
        if (!parsed) {
            return tl::unexpected(parsed.error());
        }
        return check_scope(parsed->get());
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
            callback(fail("Trop de requêtes HTTP en cours"));  // outside the lock: it may call us
        }
        return transfer->rid;
    }

    void read_body(std::uint64_t rid, BodyCallback on_body) override {
        std::shared_ptr<Transfer> transfer;
        {
            std::lock_guard lock(mutex_);
            if (auto it = transfers_.find(rid); it != transfers_.end()) {
                transfer = it->second;
            }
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
                // The first reader keeps the request, which stays cancellable.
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
        if (handed_over) {
            forget(rid, transfer.get());
        }
        if (ready) {
            on_body(std::move(*ready));
        }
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
        if (transfer) {
            wake_cancelled(*transfer);
        }
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    Result<void> check_scope(CURLU* url) const {
        auto parts = parts_of(url);
        if (!parts) {
            return tl::unexpected(parts.error());
        }
        HttpOrigin allowed = origin_;
        if (options_.live_origin) {
            // The origin in use now, written as "scheme://host[:port]".
            auto live = parse_url(options_.live_origin());
            if (!live) return refuse_address("origine autorisée illisible");
            auto parsed = origin_of(live->get());
            if (!parsed) return refuse_address("origine autorisée illisible");
            allowed = std::move(*parsed);
        }
        return quillet::check_scope(*parts, allowed);
    }

    static void wake_cancelled(Transfer& transfer) {
        std::lock_guard lock(transfer.mutex);
        transfer.cancelled = true;
        if (transfer.multi != nullptr) {
            curl_multi_wakeup(transfer.multi);
        }
    }

    void forget(std::uint64_t rid, const Transfer* transfer) {
        std::lock_guard lock(mutex_);
        if (auto it = transfers_.find(rid);
            it != transfers_.end() && it->second.get() == transfer) {
            transfers_.erase(it);
        }
    }

    // Called with mutex_ held.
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

    // Called with mutex_ held: at the bound, drops the oldest finished
    // response that nobody read. False when every slot is in flight.
    bool make_room() {
        if (transfers_.size() < options_.limits.max_open_requests) {
            return true;
        }
        auto oldest = transfers_.end();
        for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
            std::lock_guard lock(it->second->mutex);
            if (it->second->body && (oldest == transfers_.end() ||
                                     it->second->finished_at < oldest->second->finished_at)) {
                oldest = it;
            }
        }
        if (oldest == transfers_.end()) {
            return false;
        }
        transfers_.erase(oldest);
        return true;
    }

    enum class Stop { None, Cancelled, HeadTimeout, BodyTimeout };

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
                if (auto scoped = check_scope(parsed->get()); !scoped) {
                    parsed = tl::unexpected(
                        Error{scoped.error().message + (hop > 0 ? " (redirection)" : "")});
                }
            }
            if (!parsed) {
                transfer.send_head(tl::unexpected(parsed.error()));
                break;
            }
            Exchange exchange;
            exchange.transfer = &transfer;
            exchange.limits = &options_.limits;
            exchange.url = url;
            auto result = perform(transfer, parsed->get(), method, body, head_deadline, exchange);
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
                UrlHandle next(curl_url_dup(parsed->get()));
                if (!next || curl_url_set(next.get(), CURLUPART_URL, exchange.redirect->c_str(),
                                          0) != CURLUE_OK) {
                    transfer.send_head(refuse_address("redirection vers une adresse mal formée"));
                    break;
                }
                auto next_url = url_part(next.get(), CURLUPART_URL, 0);
                if (!next_url) {
                    transfer.send_head(tl::unexpected(next_url.error()));
                    break;
                }
                url = *next_url;
                const int status = exchange.status;
                if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                    if (method != "HEAD") {
                        method = "GET";
                    }
                    body.clear();
                }
                continue;
            }
            if (!exchange.head_done) {
                transfer.send_head(fail("Échec de la requête : réponse sans en-tête"));
                break;
            }
            outcome = std::move(exchange.body);
            break;
        }
        if (!head_ok) {
            transfer.send_head(fail("Échec de la requête"));  // a no-op when already sent
            // A reader that asked before the head came gets an answer too.
            (void)transfer.finish(fail("Échec de la requête : pas de réponse"));
            forget(transfer.rid, &transfer);
            return;
        }
        if (transfer.finish(std::move(outcome))) {
            forget(transfer.rid, &transfer);
        }
    }

    // One exchange with the server. Fails for transport errors, cancellation,
    // time bounds and the size bound; succeeds with the head (and body) read,
    // or with a redirect noted in `exchange`.
    Result<void> perform(Transfer& transfer, CURLU* url, const std::string& method,
                         const std::string& body, Clock::time_point head_deadline,
                         Exchange& exchange) {
        EasyHandle easy(curl_easy_init());
        MultiHandle multi(curl_multi_init());
        if (!easy || !multi) {
            return fail("Échec de la requête : mémoire insuffisante");
        }
        char error_text[CURL_ERROR_SIZE] = {};
        CURL* e = easy.get();
        curl_easy_setopt(e, CURLOPT_CURLU, url);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        never_proxy_loopback(e);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
        if (!options_.ca_file.empty()) {
            curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
            curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        }
        if (!options_.user_agent.empty()) {
            curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
        }
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::header_cb);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::write_cb);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);

        bool has_content_type = false;
        SlistHandle headers;
        auto add_header = [&](const std::string& line) {
            if (curl_slist* grown = curl_slist_append(headers.get(), line.c_str())) {
                (void)headers.release();
                headers.reset(grown);
            }
        };
        for (const auto& [name, value] : transfer.request.headers) {
            has_content_type = has_content_type || ascii_lower(name) == "content-type";
            // "Name;" sends a header with an empty value; "Name:" would remove it.
            add_header(value.empty() ? name + ";" : name + ": " + value);
        }
        if (method == "GET") {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else {
            if (method != "POST") {
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
            }
            if (method == "POST" || !body.empty()) {
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(body.size()));
                if (!has_content_type) {
                    add_header("Content-Type:");  // no form type of curl's own
                }
                add_header("Expect:");
            }
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

        curl_multi_add_handle(multi.get(), e);
        {
            std::lock_guard lock(transfer.mutex);
            transfer.multi = multi.get();
        }
        Stop stop = Stop::None;
        for (;;) {
            {
                std::lock_guard lock(transfer.mutex);
                if (transfer.cancelled) {
                    stop = Stop::Cancelled;
                    break;
                }
            }
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK || running == 0) {
                break;
            }
            auto wait = std::chrono::milliseconds(1000);
            const auto now = Clock::now();
            if (!exchange.head_done) {
                if (now >= head_deadline) {
                    stop = Stop::HeadTimeout;
                    break;
                }
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          head_deadline - now) +
                                          std::chrono::milliseconds(1));
            }
            if (exchange.head_done) {
                const auto deadline = exchange.head_at + options_.limits.body_timeout;
                if (now >= deadline) {
                    stop = Stop::BodyTimeout;
                    break;
                }
                wait = std::min(
                    wait, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                              std::chrono::milliseconds(1));
            }
            curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
        CURLcode code = CURLE_OK;
        int pending = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &pending)) {
            if (message->msg == CURLMSG_DONE) {
                code = message->data.result;
            }
        }
        {
            std::lock_guard lock(transfer.mutex);
            transfer.multi = nullptr;
        }
        curl_multi_remove_handle(multi.get(), e);

        switch (stop) {
            case Stop::Cancelled:
                return fail(std::string(kHttpCancelledPrefix));
            case Stop::HeadTimeout:
                return fail(std::string(kHttpTimeoutPrefix) + " : le serveur n'a pas répondu");
            case Stop::BodyTimeout:
                return fail(std::string(kHttpTimeoutPrefix) +
                            " : la lecture de la réponse a pris trop de temps");
            case Stop::None:
                break;
        }
        if (exchange.redirect) {
            return {};
        }
        if (exchange.too_large) {
            return fail("Réponse trop volumineuse (plus de " +
                        std::to_string(options_.limits.max_body_bytes) + " octets)");
        }
        if (code != CURLE_OK) {
            std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
            if (code == CURLE_COULDNT_CONNECT) {
                // Nothing listens there (a local server not started): the page says so.
                return fail(std::string(kHttpConnectPrefix) + " : " + detail);
            }
            if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) {
                return fail("Échec de la requête : certificat du serveur refusé (" + detail + ")");
            }
            return fail("Échec de la requête : " + detail);
        }
        return {};
    }

    CurlHttpOptions options_;
    HttpOrigin origin_;
    std::atomic<std::uint64_t> next_rid_{1};
    std::mutex mutex_;
    bool stopping_ = false;
    std::map<std::uint64_t, std::shared_ptr<Transfer>> transfers_;
    std::list<Worker> workers_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_curl_http_client(CurlHttpOptions options) {
    std::call_once(curl_initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto parsed = parse_url(options.origin);
    if (!parsed) {
        return fail("Origine HTTP invalide : " + options.origin);
    }
    auto origin = origin_of(parsed->get());
    if (!origin) {
        return fail("Origine HTTP invalide : " + options.origin);
    }
    return std::unique_ptr<HttpClient>(
        std::make_unique<CurlHttpClient>(std::move(options), std::move(*origin)));
}

}  // namespace quillet
