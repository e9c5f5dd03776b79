#include "platform/linux/curl_http_client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "loopback_server.hpp"

extern char** environ;

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::read_request;
using testing::send_all;
using testing::wait_for_close;

// Only a safety net so that a broken build fails instead of hanging.
constexpr auto kSafety = 20s;

std::unique_ptr<HttpClient> client_for(const std::string& origin, HttpLimits limits = {},
                                       std::string ca_file = {}) {
    auto made = make_curl_http_client({origin, limits, "quillet-test", std::move(ca_file), {}});
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return made ? std::move(*made) : nullptr;
}

struct HeadWait {
    std::promise<Result<HttpHead>> promise;
    std::future<Result<HttpHead>> future = promise.get_future();
    HttpClient::HeadCallback callback() {
        return [this](Result<HttpHead> head) { promise.set_value(std::move(head)); };
    }
    Result<HttpHead> get() {
        if (future.wait_for(kSafety) != std::future_status::ready) return fail("no head callback");
        return future.get();
    }
};

Result<std::string> read_body(HttpClient& client, std::uint64_t rid) {
    std::promise<Result<std::string>> promise;
    auto future = promise.get_future();
    client.read_body(rid,
                     [&promise](Result<std::string> body) { promise.set_value(std::move(body)); });
    if (future.wait_for(kSafety) != std::future_status::ready) return fail("no body callback");
    return future.get();
}

HttpRequest post(const std::string& url, std::string body = "{\"model\":\"gpt-4o-mini\"}") {
    return HttpRequest{"POST",
                       url,
                       {{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"}},
                       std::move(body),
                       std::nullopt};
}

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
}

TEST(CurlHttpClient, HandsOverTheHeadBeforeTheBodyIsSent) {
    std::promise<std::string> request_seen;
    std::promise<void> body_allowed;
    auto allowed = body_allowed.get_future().share();
    LoopbackServer server([&](int fd) {
        request_seen.set_value(read_request(fd));
        send_all(fd,
                 "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nX-Trace: a b\r\n"
                 "Content-Length: 11\r\n\r\n");
        (void)allowed.wait_for(kSafety);  // the body waits until the head has been handed over
        send_all(fd, "{\"ok\":true}");
    });
    auto client = client_for(server.origin());
    HeadWait head;
    const auto rid = client->fetch(post(server.origin() + "/v1/chat/completions"), head.callback());
    auto got = head.get();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->rid, rid);
    EXPECT_EQ(got->status, 201);
    EXPECT_EQ(got->status_text, "Created");
    EXPECT_EQ(got->url, server.origin() + "/v1/chat/completions");
    EXPECT_NE(std::find(got->headers.begin(), got->headers.end(),
                        std::pair<std::string, std::string>{"X-Trace", "a b"}),
              got->headers.end());
    body_allowed.set_value();
    auto body = read_body(*client, rid);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, "{\"ok\":true}");

    const std::string request = request_seen.get_future().get();
    EXPECT_TRUE(starts_with(request, "POST /v1/chat/completions HTTP/1.1\r\n"));
    EXPECT_NE(request.find("Authorization: Bearer sk-test\r\n"), std::string::npos);
    EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(request.find("x-www-form-urlencoded"), std::string::npos);
    EXPECT_NE(request.find("\r\n\r\n{\"model\":\"gpt-4o-mini\"}"), std::string::npos);
    // A body is read once: the request is forgotten afterwards.
    EXPECT_FALSE(read_body(*client, rid));
}

TEST(CurlHttpClient, CancelsARequestWhoseServerNeverAnswers) {
    std::promise<void> request_seen;
    std::promise<bool> closed;
    LoopbackServer server([&](int fd) {
        read_request(fd);
        request_seen.set_value();
        closed.set_value(wait_for_close(fd));
    });
    auto client = client_for(server.origin());
    HeadWait head;
    const auto rid = client->fetch(post(server.origin() + "/v1/chat/completions"), head.callback());
    ASSERT_EQ(request_seen.get_future().wait_for(kSafety), std::future_status::ready);
    client->cancel(rid);
    auto got = head.get();
    ASSERT_FALSE(got);
    EXPECT_TRUE(starts_with(got.error().message, kHttpCancelledPrefix)) << got.error().message;
    auto connection_closed = closed.get_future();
    ASSERT_EQ(connection_closed.wait_for(kSafety), std::future_status::ready);
    EXPECT_TRUE(connection_closed.get());
}

TEST(CurlHttpClient, GivesUpWaitingForTheHeadAfterTheCallersBound) {
    std::promise<bool> closed;
    LoopbackServer server([&](int fd) {
        read_request(fd);
        closed.set_value(wait_for_close(fd));
    });
    auto client = client_for(server.origin());
    auto request = post(server.origin() + "/");
    request.head_timeout = 200ms;
    HeadWait head;
    client->fetch(std::move(request), head.callback());
    auto got = head.get();
    ASSERT_FALSE(got);
    EXPECT_TRUE(starts_with(got.error().message, kHttpTimeoutPrefix)) << got.error().message;
    EXPECT_EQ(closed.get_future().wait_for(kSafety), std::future_status::ready);
}

TEST(CurlHttpClient, RefusesAddressesOutsideTheOriginWithoutConnecting) {
    LoopbackServer allowed([](int fd) { read_request(fd); });
    LoopbackServer other([](int fd) { read_request(fd); });
    auto client = client_for(allowed.origin());
    const std::string port = std::to_string(allowed.port());
    for (const std::string& url : std::vector<std::string>{
             other.origin() + "/v1/chat/completions",
             "http://localhost:" + port + "/",
             "https://127.0.0.1:" + port + "/",
             "http://127.0.0.1:" + port + "@127.0.0.1:" + std::to_string(other.port()) + "/",
             "http://127.0.0.2:" + port + "/",
             "ftp://127.0.0.1:" + port + "/",
             std::string("/v1/chat/completions"),
             "127.0.0.1:" + port + "/",
             "http://127.0.0.1:" + port + " /",
             // Credentials in the address, even for the allowed origin.
             "http://user:secret@127.0.0.1:" + port + "/",
             "http://user@127.0.0.1:" + port + "/",
         }) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(client->check_scope(url));
        HeadWait head;
        client->fetch(HttpRequest{"GET", url, {}, {}, std::nullopt}, head.callback());
        auto got = head.get();
        ASSERT_FALSE(got);
        EXPECT_TRUE(starts_with(got.error().message, kHttpScopePrefix)) << got.error().message;
    }
    EXPECT_TRUE(client->check_scope(allowed.origin() + "/any/path?q=1#f"));
    EXPECT_TRUE(client->check_scope("HTTP://127.0.0.1:" + port));
    EXPECT_EQ(allowed.connections(), 0);
    EXPECT_EQ(other.connections(), 0);
}

TEST(CurlHttpClient, TheDefaultPortIsPartOfTheOrigin) {
    auto client = client_for("https://api.openai.com");
    EXPECT_TRUE(client->check_scope("https://api.openai.com/v1/chat/completions"));
    EXPECT_TRUE(client->check_scope("https://API.OpenAI.com:443/v1/models"));
    EXPECT_FALSE(client->check_scope("https://api.openai.com:8443/"));
    EXPECT_FALSE(client->check_scope("http://api.openai.com/"));
    EXPECT_FALSE(client->check_scope("https://api.openai.com.example.org/"));
    EXPECT_FALSE(client->check_scope("https://api.openai.com@example.org/"));
    EXPECT_FALSE(client->check_scope("https://example.org/#@api.openai.com"));
    EXPECT_FALSE(client->check_scope("https://api.openai.com\\@example.org/"));
}

TEST(CurlHttpClient, RefusesARedirectOutOfTheOriginWithoutConnecting) {
    LoopbackServer other([](int fd) { read_request(fd); });
    LoopbackServer server([&](int fd) {
        read_request(fd);
        send_all(fd, "HTTP/1.1 302 Found\r\nLocation: " + other.origin() +
                         "/steal\r\nContent-Length: 0\r\n\r\n");
    });
    auto client = client_for(server.origin());
    HeadWait head;
    client->fetch(post(server.origin() + "/v1/chat/completions"), head.callback());
    auto got = head.get();
    ASSERT_FALSE(got);
    EXPECT_TRUE(starts_with(got.error().message, kHttpScopePrefix)) << got.error().message;
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(other.connections(), 0);
}

TEST(CurlHttpClient, FollowsARedirectInsideTheOrigin) {
    std::mutex mutex;
    std::vector<std::string> requests;
    LoopbackServer server([&](int fd) {
        for (;;) {
            const std::string request = read_request(fd);
            if (request.empty()) return;
            {
                std::lock_guard lock(mutex);
                requests.push_back(request);
            }
            if (starts_with(request, "POST /old")) {
                send_all(fd,
                         "HTTP/1.1 303 See Other\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n");
            } else {
                send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            }
        }
    });
    auto client = client_for(server.origin());
    HeadWait head;
    const auto rid = client->fetch(post(server.origin() + "/old"), head.callback());
    auto got = head.get();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->url, server.origin() + "/new");
    EXPECT_EQ(read_body(*client, rid), "ok");
    std::lock_guard lock(mutex);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(starts_with(requests[1], "GET /new HTTP/1.1"));  // 303: the method becomes GET
}

TEST(CurlHttpClient, RefusesABodyPastTheSizeBound) {
    LoopbackServer server([](int fd) {
        read_request(fd);
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'x'));
    });
    HttpLimits limits;
    limits.max_body_bytes = 1024;
    auto client = client_for(server.origin(), limits);
    HeadWait head;
    const auto rid = client->fetch(post(server.origin() + "/"), head.callback());
    ASSERT_TRUE(head.get());
    auto body = read_body(*client, rid);
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().message.find("trop volumineuse"), std::string::npos)
        << body.error().message;
}

TEST(CurlHttpClient, RefusesABodyPastTheTimeBound) {
    std::promise<bool> closed;
    LoopbackServer server([&](int fd) {
        read_request(fd);
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
        closed.set_value(wait_for_close(fd));
    });
    HttpLimits limits;
    limits.body_timeout = 300ms;
    auto client = client_for(server.origin(), limits);
    HeadWait head;
    const auto rid = client->fetch(post(server.origin() + "/"), head.callback());
    ASSERT_TRUE(head.get());
    auto body = read_body(*client, rid);
    ASSERT_FALSE(body);
    EXPECT_TRUE(starts_with(body.error().message, kHttpTimeoutPrefix)) << body.error().message;
    EXPECT_EQ(closed.get_future().wait_for(kSafety), std::future_status::ready);
}

TEST(CurlHttpClient, OneHeadBoundCoversTheWholeRedirectChain) {
    // Every hop answers late, but well within the bound on its own.
    LoopbackServer server([](int fd) {
        const std::string request = read_request(fd);  // "GET /<hop> HTTP/1.1…"
        if (request.size() < 6) return;
        std::this_thread::sleep_for(150ms);
        const int hop = request[5] - '0';
        if (hop < 6) {
            send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /" + std::to_string(hop + 1) +
                             "\r\nContent-Length: 0\r\n\r\n");
        } else {
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
    });
    auto client = client_for(server.origin());
    HeadWait head;
    client->fetch(HttpRequest{"GET", server.origin() + "/0", {}, {}, 500ms}, head.callback());
    auto got = head.get();
    ASSERT_FALSE(got);
    EXPECT_TRUE(starts_with(got.error().message, kHttpTimeoutPrefix)) << got.error().message;
    EXPECT_LT(server.connections(), 7);
}

TEST(CurlHttpClient, TheDefaultHeadBoundServesWhenTheRequestNamesNone) {
    std::promise<bool> closed;
    LoopbackServer server([&](int fd) {
        read_request(fd);
        closed.set_value(wait_for_close(fd));
    });
    HttpLimits limits;
    limits.default_head_timeout = 200ms;
    auto client = client_for(server.origin(), limits);
    HeadWait head;
    client->fetch(HttpRequest{"GET", server.origin() + "/", {}, {}, std::nullopt}, head.callback());
    auto got = head.get();
    ASSERT_FALSE(got);
    EXPECT_TRUE(starts_with(got.error().message, kHttpTimeoutPrefix)) << got.error().message;
    EXPECT_EQ(closed.get_future().wait_for(kSafety), std::future_status::ready);
}

TEST(CurlHttpClient, ASecondReaderIsRefusedAndTheRequestStaysCancellable) {
    std::promise<void> release;
    auto released = release.get_future().share();
    LoopbackServer server([released](int fd) {
        read_request(fd);
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");  // the body never comes
        (void)released.wait_for(kSafety);
    });
    std::promise<Result<std::string>> first;
    auto client = client_for(server.origin());
    HeadWait head;
    const auto rid = client->fetch(HttpRequest{"GET", server.origin() + "/", {}, {}, std::nullopt},
                                   head.callback());
    ASSERT_TRUE(head.get());
    client->read_body(rid,
                      [&first](Result<std::string> body) { first.set_value(std::move(body)); });
    auto second = read_body(*client, rid);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().message.find("déjà en cours"), std::string::npos);

    client->cancel(rid);
    auto first_body = first.get_future();
    ASSERT_EQ(first_body.wait_for(kSafety), std::future_status::ready);
    auto body = first_body.get();
    ASSERT_FALSE(body);
    EXPECT_TRUE(starts_with(body.error().message, kHttpCancelledPrefix)) << body.error().message;
    release.set_value();
}

TEST(CurlHttpClient, AReaderWaitingBeforeAHeadThatNeverComesIsAnswered) {
    std::promise<void> asked;
    auto asked_before = asked.get_future().share();
    LoopbackServer server([asked_before](int fd) {
        read_request(fd);
        (void)asked_before.wait_for(kSafety);  // then closes without a word
    });
    std::promise<Result<std::string>> early;
    auto client = client_for(server.origin());
    HeadWait head;
    // Request ids are easy to guess: a page may ask for a body before any head.
    const auto rid = client->fetch(HttpRequest{"GET", server.origin() + "/", {}, {}, std::nullopt},
                                   head.callback());
    client->read_body(rid,
                      [&early](Result<std::string> body) { early.set_value(std::move(body)); });
    asked.set_value();
    EXPECT_FALSE(head.get());
    auto body = early.get_future();
    ASSERT_EQ(body.wait_for(kSafety), std::future_status::ready);
    EXPECT_FALSE(body.get());
}

TEST(CurlHttpClient, HoldsABoundedNumberOfRequests) {
    std::promise<void> stuck_seen;
    LoopbackServer server([&](int fd) {
        const std::string request = read_request(fd);
        if (request.find("/stuck") != std::string::npos) {
            stuck_seen.set_value();
            wait_for_close(fd);
            return;
        }
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    HttpLimits limits;
    limits.max_open_requests = 1;
    auto client = client_for(server.origin(), limits);
    HeadWait stuck;
    const auto stuck_rid = client->fetch(
        HttpRequest{"GET", server.origin() + "/stuck", {}, {}, std::nullopt}, stuck.callback());
    ASSERT_EQ(stuck_seen.get_future().wait_for(kSafety), std::future_status::ready);
    // A request in flight is never dropped: past the bound, new ones are refused.
    HeadWait refused;
    client->fetch(HttpRequest{"GET", server.origin() + "/a", {}, {}, std::nullopt},
                  refused.callback());
    auto got = refused.get();
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message.find("Trop de requêtes"), std::string::npos);
    // Once it is cancelled, its place is free again.
    client->cancel(stuck_rid);
    EXPECT_FALSE(stuck.get());
    HeadWait next;
    const auto next_rid = client->fetch(
        HttpRequest{"GET", server.origin() + "/b", {}, {}, std::nullopt}, next.callback());
    ASSERT_TRUE(next.get());
    EXPECT_EQ(read_body(*client, next_rid), "ok");
    EXPECT_EQ(server.connections(), 2);
}

TEST(CurlHttpClient, RefusesHeadersThatWouldChangeTheMessageFraming) {
    LoopbackServer server([](int fd) { read_request(fd); });
    auto client = client_for(server.origin());
    for (const auto& header : std::vector<std::pair<std::string, std::string>>{
             {"Host", "evil.example"},
             {"Content-Length", "0"},
             {"Transfer-Encoding", "chunked"},
             {"X-Ok", "a\r\nInjected: yes"},
             {"Bad Name", "v"},
         }) {
        SCOPED_TRACE(header.first);
        HeadWait head;
        client->fetch(HttpRequest{"GET", server.origin() + "/", {header}, {}, std::nullopt},
                      head.callback());
        EXPECT_FALSE(head.get());
    }
    HeadWait head;
    client->fetch(HttpRequest{"TRACE", server.origin() + "/", {}, {}, std::nullopt},
                  head.callback());
    EXPECT_FALSE(head.get());
    EXPECT_EQ(server.connections(), 0);
}

// An HTTPS server on 127.0.0.1 run by `openssl s_server` with a certificate
// made for the test.
class TlsServer {
public:
    explicit TlsServer(const std::filesystem::path& dir) {
        cert_ = dir / "cert.pem";
        const auto key = dir / "key.pem";
        const std::string make =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1 -keyout " +
            key.string() + " -out " + cert_.string() + " 2>/dev/null";
        if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl req failed");
        port_ = free_port();
        const std::string accept = "127.0.0.1:" + std::to_string(port_);
        std::vector<std::string> args = {"openssl", "s_server",  "-quiet", "-www",
                                         "-accept", accept,      "-cert",  cert_.string(),
                                         "-key",    key.string()};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "openssl", nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start openssl s_server");
        }
        wait_until_listening();
    }
    ~TlsServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const std::filesystem::path& cert() const { return cert_; }

private:
    static int free_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }
    void wait_until_listening() const {
        const auto deadline = std::chrono::steady_clock::now() + kSafety;
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port_));
            const bool up =
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (up) return;
            std::this_thread::sleep_for(50ms);
        }
        throw std::runtime_error("openssl s_server did not start");
    }

    std::filesystem::path cert_;
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST(CurlHttpClient, RefusesAServerWhoseCertificateTheSystemDoesNotTrust) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("quillet-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        TlsServer server(dir);
        auto client = client_for(server.origin());
        HeadWait head;
        client->fetch(HttpRequest{"GET", server.origin() + "/", {}, {}, std::nullopt},
                      head.callback());
        auto got = head.get();
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().message.find("certificat"), std::string::npos) << got.error().message;

        // The same server is reached once its certificate is trusted: the
        // refusal above was about trust, not about a broken server.
        auto trusting = client_for(server.origin(), {}, server.cert().string());
        HeadWait trusted;
        const auto rid = trusting->fetch(
            HttpRequest{"GET", server.origin() + "/", {}, {}, std::nullopt}, trusted.callback());
        auto ok = trusted.get();
        ASSERT_TRUE(ok) << ok.error().message;
        EXPECT_EQ(ok->status, 200);
        EXPECT_TRUE(read_body(*trusting, rid));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillet
