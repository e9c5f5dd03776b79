#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet {

// A few threads for the blocking work of the page's calls (disk, credential
// store). Jobs run in the order they were posted, at most `threads` at once.
// post() may be called from any thread. Destruction waits for the running jobs
// and drops the ones that have not started.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Returns false, without running the job, once the pool is stopping.
    bool post(std::function<void()> job);

    // Stops taking jobs and waits for the running ones (idempotent).
    void stop();

    // Stops taking jobs and waits until `deadline` for the running ones. True
    // when they all ended; false when some still run: their threads are left
    // behind (they no longer need the pool), and whatever their jobs use must
    // stay valid until the process ends. Not from one of the pool's own jobs.
    bool stop_by(std::chrono::steady_clock::time_point deadline);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable idle;
        std::deque<std::function<void()>> jobs;
        std::size_t running = 0;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<std::thread> threads_;
};

}  // namespace quillet
