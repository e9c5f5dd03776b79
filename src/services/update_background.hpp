#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "services/update_engine.hpp"
#include "services/updater.hpp"

namespace quillet {

class MainLoop;

// The Updater the host uses: runs the engine on one worker thread of its own,
// answers on the main thread through the shell and reports download progress
// as `updater-progress` events.
class BackgroundUpdater final : public Updater {
public:
    BackgroundUpdater(MainLoop& loop, std::unique_ptr<UpdateEngine> engine);
    ~BackgroundUpdater() override;

    BackgroundUpdater(const BackgroundUpdater&) = delete;
    BackgroundUpdater& operator=(const BackgroundUpdater&) = delete;

    void check(CheckDone done) override;
    void download_and_install(InstallDone done) override;

private:
    void post(std::function<void()> job);
    void run();

    MainLoop& loop_;
    std::unique_ptr<UpdateEngine> engine_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::atomic<bool> stopping_{false};
    std::thread worker_;
};

}  // namespace quillet
