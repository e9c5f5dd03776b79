#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.hpp"
#include "fixtures.hpp"
#include "services/update_background.hpp"

namespace quillet {
namespace {

// Main-thread jobs wait in a queue until the test runs them, as a GTK loop would.
class FakeShell : public Shell {
public:
    Result<void> run_on_main(std::function<void()> job) override {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        return {};
    }
    void emit(std::string_view event, const OrderedJson& payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(event), payload);
    }
    Result<void> run(std::function<Result<void>()>) override { return {}; }
    void quit() override {}

    // Runs main-thread jobs until `count` have run.
    void run_jobs(std::size_t count) {
        while (count > 0) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex);
                if (!jobs.empty()) {
                    job = std::move(jobs.front());
                    jobs.pop_front();
                }
            }
            if (job) {
                job();
                --count;
            } else {
                std::this_thread::yield();
            }
        }
    }

    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    std::vector<std::pair<std::string, OrderedJson>> events;
};

using test::base64;
using test::fixture;

// Serves a manifest offering 0.5.0, then a package of `size` bytes reported in
// steps of `step`; with `block`, keeps reporting until asked to stop.
class SteppingDownloader : public UpdateDownloader {
public:
    SteppingDownloader(std::uint64_t size, std::uint64_t step, bool block,
                       std::atomic<bool>& cancelled)
        : size_(size), step_(step), block_(block), cancelled_(cancelled) {}

    Result<std::vector<std::uint8_t>> get(const std::string& url, const DownloadLimits&,
                                          const DownloadProgress& progress) override {
        if (url.ends_with("latest.json")) {
            std::string m =
                R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://u.test/p",)"
                R"("signature":")" +
                base64(fixture("package.bin.0.5.0.minisig")) + R"("}}})";
            return std::vector<std::uint8_t>(m.begin(), m.end());
        }
        for (std::uint64_t done = step_;; done += step_) {
            if (!block_ && done >= size_) break;
            if (!progress(std::min(done, size_), size_)) {
                cancelled_ = true;
                return fail("annulé");
            }
        }
        (void)progress(size_, size_);
        return std::vector<std::uint8_t>(size_, 0);
    }

private:
    std::uint64_t size_;
    std::uint64_t step_;
    bool block_;
    std::atomic<bool>& cancelled_;
};

class NoInstaller : public UpdateInstaller {
public:
    Result<void> install(std::span<const std::uint8_t>) override { return fail("not expected"); }
};

std::unique_ptr<UpdateEngine> engine(std::unique_ptr<UpdateDownloader> downloader) {
    UpdaterSettings settings;
    settings.endpoint = "https://u.test/latest.json";
    settings.public_key_base64 = base64(fixture("test.pub"));
    settings.current_version = "0.4.1";
    settings.targets = {"linux-x86_64"};
    return std::make_unique<UpdateEngine>(settings, std::move(downloader),
                                          std::make_unique<NoInstaller>());
}

TEST(BackgroundUpdaterTest, AnswersOnTheMainThreadAndThrottlesProgress) {
    FakeShell shell;
    std::atomic<bool> cancelled{false};
    constexpr std::uint64_t kSize = 1024 * 1024;
    BackgroundUpdater updater(
        shell, engine(std::make_unique<SteppingDownloader>(kSize, 16 * 1024, false, cancelled)));

    std::optional<Result<std::optional<UpdateInfo>>> checked;
    updater.check([&](Result<std::optional<UpdateInfo>> r) { checked = std::move(r); });
    std::optional<Result<void>> installed;
    updater.download_and_install([&](Result<void> r) { installed = std::move(r); });
    // Nothing is answered before the main loop runs the answers.
    EXPECT_FALSE(checked);
    shell.run_jobs(2);

    ASSERT_TRUE(checked && *checked);
    ASSERT_TRUE(**checked);
    EXPECT_EQ((**checked)->version, "0.5.0");
    // The zero-filled package does not verify: refused, nothing installed.
    ASSERT_TRUE(installed);
    EXPECT_FALSE(*installed);

    std::vector<std::uint64_t> downloaded;
    for (const auto& [name, payload] : shell.events) {
        EXPECT_EQ(name, "updater-progress");
        EXPECT_EQ(payload["total"], kSize);
        downloaded.push_back(payload["downloaded"].get<std::uint64_t>());
    }
    // The first report, then one per 256 KiB, then the end.
    EXPECT_EQ(downloaded,
              (std::vector<std::uint64_t>{16 * 1024, 272 * 1024, 528 * 1024, 784 * 1024, kSize}));
}

TEST(BackgroundUpdaterTest, DestroyingItCancelsARunningDownload) {
    FakeShell shell;
    std::atomic<bool> cancelled{false};
    {
        BackgroundUpdater updater(
            shell, engine(std::make_unique<SteppingDownloader>(1024, 1, true, cancelled)));
        updater.check([](Result<std::optional<UpdateInfo>>) {});
        updater.download_and_install([](Result<void>) {});
        // Wait until the download reports progress, then leave the scope.
        while (true) {
            std::lock_guard lock(shell.mutex);
            if (!shell.events.empty()) break;
        }
    }
    EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace quillet
