/*
 * Runs update work on one thread, so the engine sees one call at a time. Public calls wrap their
 * work in a job and queue it with post(); run() takes jobs in order and executes them, and each
 * job sends its result to the main loop. The mutex guards the queue, while the atomic stop flag is
 * also read without it by the progress callbacks.
 */
#include "services/update_background.hpp"

#include "core/json.hpp"
#include "core/main_loop.hpp"

namespace quillet {
namespace {

// Progress events go out at most once per this many bytes, plus the last one.
constexpr std::uint64_t kProgressStep = 256 * 1024;

}  // namespace

// The thread starts inside this initialiser list and uses the queue, mutex and flag at once, so
// worker_ must stay the last member declared.
BackgroundUpdater::BackgroundUpdater(MainLoop& loop, std::unique_ptr<UpdateEngine> engine)
    : loop_(loop), engine_(std::move(engine)), worker_([this] { run(); }) {}

BackgroundUpdater::~BackgroundUpdater() {
    {
        // The flag is set under the mutex so that the worker cannot miss the wake-up between
        // testing its condition and going to sleep. Jobs still queued are dropped and their
        // callbacks never run; join() waits for the one in progress.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    worker_.join();
}

void BackgroundUpdater::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void BackgroundUpdater::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with the mutex released, so post() and the destructor do not wait for a long
        // download to take the lock.
        job();
    }
}

void BackgroundUpdater::check(CheckDone done) {
    post([this, done = std::move(done)]() mutable {
        auto result = engine_->check(
            [this](std::uint64_t, std::optional<std::uint64_t>) { return !stopping_; });
        // A loop that has ended drops the answer: nobody is left to read it.
        (void)loop_.run_on_main([done = std::move(done), result = std::move(result)]() mutable {
            done(std::move(result));
        });
    });
}

void BackgroundUpdater::download_and_install(InstallDone done) {
    post([this, done = std::move(done)]() mutable {
        std::uint64_t last_sent = 0;
        bool sent_any = false;
        auto progress = [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
            if (stopping_) return false;
            bool finished = total && downloaded >= *total;
            // The first call is sent at once. After a report at 0, 100000 is held back and 300000
            // goes out, being over 262144 further on; a known total of 310000 is then reported
            // once, although only 10000 further.
            bool due = !sent_any || downloaded - last_sent >= kProgressStep ||
                       (finished && downloaded != last_sent);
            if (due) {
                OrderedJson payload;
                payload["downloaded"] = downloaded;
                payload["total"] = total ? OrderedJson(*total) : OrderedJson(nullptr);
                loop_.emit("updater-progress", payload);
                last_sent = downloaded;
                sent_any = true;
            }
            return true;
        };
        auto result = engine_->download_and_install(progress);
        (void)loop_.run_on_main([done = std::move(done), result = std::move(result)]() mutable {
            done(std::move(result));
        });
    });
}

}  // namespace quillet
