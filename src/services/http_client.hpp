#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace quillet {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;  // "GET", "POST", …
    std::string url;     // absolute
    HttpHeaders headers;
    std::string body;  // sent when not empty
    // Bound on the wait for the response head (connecting, sending, waiting),
    // across every redirect; nullopt: the client's default_head_timeout.
    std::optional<std::chrono::milliseconds> head_timeout;
};

struct HttpHead {
    std::uint64_t rid = 0;  // names the request for read_body and cancel
    int status = 0;
    std::string status_text;
    std::string url;  // the final address, after redirects
    HttpHeaders headers;
};

struct HttpLimits {
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    // Bound on reading the body, counted from the arrival of the head.
    std::chrono::milliseconds body_timeout{60'000};
    // Bound on the wait for the head when the request names none, so that a
    // server that never answers cannot hold a request (and its slot) forever.
    std::chrono::milliseconds default_head_timeout{120'000};
    int max_redirects = 10;
    // Requests held at once (in flight, or with a body not yet read).
    std::size_t max_open_requests = 32;
};

// Error texts begin with one of these, so that callers can tell the cases apart.
inline constexpr std::string_view kHttpTimeoutPrefix = "Délai dépassé";
inline constexpr std::string_view kHttpCancelledPrefix = "Requête annulée";
inline constexpr std::string_view kHttpScopePrefix = "Adresse refusée";
inline constexpr std::string_view kHttpConnectPrefix = "Connexion impossible";

// The HTTP service: requests only to addresses under one configured origin
// (scheme, host and port, any path), TLS verified with the system's
// certificates. Redirects are followed only inside that origin; any other
// address is refused before a connection is made.
//
// Threads: every method may be called from any thread and returns at once.
// The transfers run on the service's own worker threads, never the caller's;
// callbacks run on those worker threads (or, for an immediate refusal, on the
// caller's thread before fetch returns). Destroying the service cancels what
// is in flight and waits for its threads.
class HttpClient {
public:
    using HeadCallback = std::function<void(Result<HttpHead>)>;
    using BodyCallback = std::function<void(Result<std::string>)>;

    virtual ~HttpClient() = default;

    // Whether `url` is an absolute http(s) address under the configured origin,
    // judged by the same URL parser that makes the connection.
    virtual Result<void> check_scope(std::string_view url) const = 0;

    // Starts one request. `on_head` is called exactly once: with the status and
    // headers as soon as the head has arrived (the body is then read in the
    // background, within the limits), or with the failure. Returns the request's
    // id at once, which cancel() accepts even before the head has arrived.
    virtual std::uint64_t fetch(HttpRequest request, HeadCallback on_head) = 0;

    // Hands over the whole body once it has been read, and forgets the request.
    // `on_body` is called exactly once.
    virtual void read_body(std::uint64_t rid, BodyCallback on_body) = 0;

    // Stops the request and forgets it; a pending head or body callback gets an
    // error that begins with kHttpCancelledPrefix. An unknown id is ignored.
    virtual void cancel(std::uint64_t rid) = 0;
};

}  // namespace quillet
