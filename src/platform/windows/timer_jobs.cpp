#include "platform/windows/timer_jobs.hpp"

#include <algorithm>
#include <vector>

namespace quillet::win {

namespace {

constexpr UINT_PTR kTimerId = 1;

}  // namespace

Result<std::unique_ptr<TimerJobs>> TimerJobs::create() {
    auto jobs = std::make_unique<TimerJobs>(Key{});
    TimerJobs* self = jobs.get();
    auto window = MessageWindow::create(
        [self](UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
            if (message != WM_TIMER || wparam != kTimerId) return std::nullopt;
            self->run_due();
            return 0;
        },
        L"quillet.timers");
    if (!window) return tl::unexpected(window.error());
    jobs->window_ = std::move(*window);
    return jobs;
}

TimerJobs::~TimerJobs() {
    if (window_) KillTimer(window_->hwnd(), kTimerId);
}

Result<void> TimerJobs::run_at(Clock::time_point due, std::function<void()> job) {
    if (GetCurrentThreadId() != owner_) return fail("minuterie appelée hors de son fil");
    jobs_.emplace(due, std::move(job));  // after the jobs due at the same time
    arm();
    return {};
}

void TimerJobs::clear() {
    ++generation_;
    jobs_.clear();
    arm();
}

void TimerJobs::arm() {
    if (jobs_.empty()) {
        KillTimer(window_->hwnd(), kTimerId);
        return;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(jobs_.begin()->first - Clock::now());
    // The system raises anything shorter to its own minimum (10 ms).
    const auto ms = static_cast<UINT>(
        std::clamp<long long>(left.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
    // Setting the same id again replaces the earlier timer.
    SetTimer(window_->hwnd(), kTimerId, ms, nullptr);
}

void TimerJobs::run_due() {
    const auto now = Clock::now();
    std::vector<std::function<void()>> due;
    while (!jobs_.empty() && jobs_.begin()->first <= now) {
        due.push_back(std::move(jobs_.begin()->second));
        jobs_.erase(jobs_.begin());
    }
    arm();
    const auto generation = generation_;
    for (auto& job : due) {
        if (generation_ != generation) return;  // a job cleared the rest
        job();
    }
}

}  // namespace quillet::win
