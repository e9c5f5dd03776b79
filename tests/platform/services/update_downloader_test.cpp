#include "platform/linux/update_downloader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "loopback_server.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::wait_for_close;

// The updater asks a download to stop through its progress callback when
// quillet exits: a server that has gone silent must not keep it waiting.
TEST(CurlUpdateDownloader, StopsASilentTransferSoonAfterItIsAskedTo) {
    std::promise<void> accepted;
    LoopbackServer server([&accepted](int fd) {
        accepted.set_value();
        wait_for_close(fd);  // never a byte of the handshake
    });
    auto downloader = make_curl_update_downloader({"quillet-test", {}});
    std::atomic<bool> stop{false};
    Result<std::vector<std::uint8_t>> result = fail("not run");
    std::promise<void> finished;
    std::thread download([&] {
        result = downloader->get(
            "https://127.0.0.1:" + std::to_string(server.port()) + "/p",
            {1 << 20, std::chrono::seconds(60)},
            [&stop](std::uint64_t, std::optional<std::uint64_t>) { return !stop.load(); });
        finished.set_value();
    });
    EXPECT_EQ(accepted.get_future().wait_for(20s), std::future_status::ready);
    std::this_thread::sleep_for(300ms);
    const auto asked = std::chrono::steady_clock::now();
    stop = true;
    EXPECT_EQ(finished.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
    download.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "téléchargement annulé");
}

}  // namespace
}  // namespace quillet
