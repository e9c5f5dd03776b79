#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loopback_server.hpp"
#include "platform/linux/curl_http_client.hpp"
#include "platform/linux/curl_proxy_rule.hpp"
#include "platform/linux/update_downloader.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::read_request;
using testing::send_all;

constexpr auto kSafety = 20s;

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A proxy that records the first line of each request and answers 200 itself:
// nothing it is asked for ever leaves the machine.
class RecordingProxy {
public:
    RecordingProxy()
        : server_([this](int fd) {
              const std::string request = read_request(fd);
              {
                  std::lock_guard lock(mutex_);
                  lines_.push_back(request.substr(0, request.find("\r\n")));
              }
              send_all(fd,
                       "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied");
          }) {}
    std::string address() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    LoopbackServer server_;
};

void route_through(ScopedEnvironment& env, const RecordingProxy& proxy) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"})
        env.set(name, proxy.address());
    env.set("no_proxy", "");
    env.set("NO_PROXY", "");
}

Result<HttpHead> fetch_head(const std::string& origin, const std::string& url) {
    auto client = make_curl_http_client({origin, {}, "quillet-test", {}, {}});
    if (!client) return tl::unexpected(client.error());
    std::promise<Result<HttpHead>> promise;
    auto future = promise.get_future();
    (*client)->fetch(
        HttpRequest{"GET", url, {{"Authorization", "Bearer sk-local"}}, {}, std::nullopt},
        [&promise](Result<HttpHead> head) { promise.set_value(std::move(head)); });
    if (future.wait_for(kSafety) != std::future_status::ready) return fail("no head callback");
    return future.get();
}

TEST(NoProxyForLoopback, TheHttpClientReachesLoopbackServersDirectly) {
    RecordingProxy proxy;
    ScopedEnvironment env;
    route_through(env, proxy);
    LoopbackServer server([](int fd) {
        read_request(fd);
        send_all(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    });
    const std::string port = std::to_string(server.port());
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        const std::string origin = "http://" + host + ":" + port;
        auto head = fetch_head(origin, origin + "/v1/models");
        ASSERT_TRUE(head) << host << ": " << head.error().message;
        EXPECT_EQ(head->status, 204) << host;
    }
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(proxy.lines(), std::vector<std::string>{});
}

TEST(NoProxyForLoopback, OtherServersStillGoThroughTheUsersProxy) {
    RecordingProxy proxy;
    ScopedEnvironment env;
    route_through(env, proxy);
    // Known to the proxy alone: a direct connection could not even resolve it.
    const std::string origin = "http://models.quillet-proxy-test.invalid";
    auto head = fetch_head(origin, origin + "/v1/models");
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(proxy.lines(),
              std::vector<std::string>{
                  "GET http://models.quillet-proxy-test.invalid/v1/models HTTP/1.1"});
}

TEST(NoProxyForLoopback, TheUpdateDownloaderKeepsTheSameRule) {
    RecordingProxy proxy;
    ScopedEnvironment env;
    route_through(env, proxy);
    // A plain TCP server that hangs up: the TLS handshake fails, but only a
    // direct connection can reach it.
    LoopbackServer server([](int) {});
    auto downloader = make_curl_update_downloader({"quillet-test", {}});
    const DownloadLimits limits{1 << 20, 10s};
    const DownloadProgress progress = [](std::uint64_t, std::optional<std::uint64_t>) {
        return true;
    };
    EXPECT_FALSE(downloader->get("https://127.0.0.1:" + std::to_string(server.port()) + "/p",
                                 limits, progress));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(proxy.lines(), std::vector<std::string>{});

    EXPECT_FALSE(
        downloader->get("https://downloads.quillet-proxy-test.invalid/p", limits, progress));
    EXPECT_EQ(proxy.lines(), std::vector<std::string>{
                                 "CONNECT downloads.quillet-proxy-test.invalid:443 HTTP/1.1"});
}

TEST(NoProxyForLoopback, TheUsersOwnListIsKeptAfterTheLoopbackNames) {
    const struct {
        const char* user;
        const char* list;
    } cases[] = {
        {"", "localhost,127.0.0.0/8,::1"},
        {" intranet.example,10.0.0.0/8 ", "localhost,127.0.0.0/8,::1,intranet.example,10.0.0.0/8"},
        // Alone, "*" turns every proxy off; in a list libcurl would not read it so.
        {"*", "*"},
        {" * ", "*"},
    };
    for (const auto& c : cases) EXPECT_EQ(no_proxy_list(c.user), c.list) << '"' << c.user << '"';
}

}  // namespace
}  // namespace quillet
