#include "platform/clock.h"

#include <algorithm>

namespace zum::platform {

Clock::TimePoint SteadyClock::Now() const {
    return std::chrono::steady_clock::now();
}

void SteadyClock::WaitOnce(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           TimePoint deadline) const {
    cv.wait_until(lock, deadline);
}

const Clock& DefaultClock() {
    static const SteadyClock clock;
    return clock;
}

ManualClock::ManualClock()
    : now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)) {}

Clock::TimePoint ManualClock::Now() const {
    std::lock_guard clock_lock(ClockMutex);
    return now_;
}

void ManualClock::WaitOnce(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           TimePoint deadline) const {
    {
        std::lock_guard clock_lock(ClockMutex);
        if (now_ >= deadline) return;
        waiters_.push_back({lock.mutex(), &cv, deadline});
        waiters_changed_.notify_all();
    }
    // Advance takes the waiter's mutex before it notifies, and the mutex is held from the
    // registration above until the wait has begun, so no advance is missed.
    cv.wait(lock);
    std::lock_guard clock_lock(ClockMutex);
    const auto mine = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) {
        return w.cv == &cv && w.deadline == deadline;
    });
    if (mine != waiters_.end()) waiters_.erase(mine);
    waiters_changed_.notify_all();
}

void ManualClock::Advance(std::chrono::nanoseconds step) {
    TimePoint target;
    {
        std::lock_guard clock_lock(ClockMutex);
        target = now_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(step);
    }
    AdvanceTo(target);
}

void ManualClock::AdvanceTo(TimePoint time) {
    std::vector<Waiter> to_wake;
    {
        std::lock_guard clock_lock(ClockMutex);
        now_ = std::max(now_, time);
        to_wake = waiters_;
    }
    // Not under ClockMutex: a waiter holds its own mutex while it registers.
    for (const Waiter& waiter : to_wake) {
        std::lock_guard waiter_lock(*waiter.mutex);
        waiter.cv->notify_all();
    }
}

bool ManualClock::WaitForWaiter(TimePoint deadline, std::chrono::milliseconds timeout) const {
    std::unique_lock clock_lock(ClockMutex);
    return waiters_changed_.wait_for(clock_lock, timeout, [&] {
        return std::any_of(waiters_.begin(), waiters_.end(),
                           [&](const Waiter& w) { return w.deadline == deadline; });
    });
}

}  // namespace zum::platform
