#include "services/worker_pool.hpp"

namespace quillet {

WorkerPool::WorkerPool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([state = state_] { run(state); });
    }
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) {
            return false;
        }
        state_->jobs.push_back(std::move(job));
    }
    state_->wake.notify_one();
    return true;
}

void WorkerPool::stop() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping && threads_.empty()) {
            return;
        }
        state_->stopping = true;
        state_->jobs.clear();
    }
    state_->wake.notify_all();
    for (auto& thread : threads_) {
        if (!thread.joinable()) {
            continue;
        }
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // stopped from one of its own jobs
        } else {
            thread.join();
        }
    }
    threads_.clear();
}

bool WorkerPool::stop_by(std::chrono::steady_clock::time_point deadline) {
    bool ended = false;
    {
        std::unique_lock lock(state_->mutex);
        state_->stopping = true;
        state_->jobs.clear();
        state_->wake.notify_all();
        ended = state_->idle.wait_until(lock, deadline, [this] { return state_->running == 0; });
    }
    if (ended) {
        stop();
        return true;
    }
    // A job stuck in a call that ignores cancellation must not hold the caller.
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.detach();
    }
    threads_.clear();
    return false;
}

void WorkerPool::run(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&state] { return state->stopping || !state->jobs.empty(); });
            if (state->stopping) {
                return;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
            ++state->running;
        }
        job();
        job = nullptr;
        {
            std::lock_guard lock(state->mutex);
            --state->running;
        }
        state->idle.notify_all();
    }
}

}  // namespace quillet
