#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace quillet
