// The monotonic clock and timed waits on it.
//
// Code that runs on the wall clock (the simulated digitiser's acquisition and block delivery)
// reads the time and waits through a Clock, so that tests can put time under their control:
// SteadyClock is the machine's monotonic clock; ManualClock stands still until the test moves
// it, and wakes whoever waits on it when it does. Safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace zum::platform {

class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint Now() const = 0;
    // Waits on `cv`, whose mutex `lock` holds, until the clock reaches `deadline`, the
    // condition variable is notified, or spuriously; the caller checks what it waits for.
    virtual void WaitOnce(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          TimePoint deadline) const = 0;

    // Waits until `done()` holds or the clock reaches `deadline`; returns done().
    template <typename Done>
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   TimePoint deadline, Done done) const {
        while (!done()) {
            if (Now() >= deadline) return false;
            WaitOnce(lock, cv, deadline);
        }
        return true;
    }
};

// The machine's monotonic clock; waits sleep on the condition variable (no polling).
class SteadyClock final : public Clock {
  public:
    TimePoint Now() const override;
    void WaitOnce(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline) const override;
};

// The process's steady clock, for code given no clock of its own.
const Clock& DefaultClock();

// A clock that moves only when told to (tests). It starts at an arbitrary time point, well
// away from the steady clock's epoch. A waiter is woken by every Advance and by the
// notifications of its own condition variable. Whoever owns a waiter's mutex must not be
// destroyed while another thread calls Advance.
class ManualClock final : public Clock {
  public:
    ManualClock();

    TimePoint Now() const override;
    void WaitOnce(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline) const override;

    void Advance(std::chrono::nanoseconds step);
    // Moves the clock to `time` (never backwards).
    void AdvanceTo(TimePoint time);
    // Waits, for at most `timeout` of real time, until some thread waits on this clock for
    // `deadline`; true when one does.
    bool WaitForWaiter(TimePoint deadline, std::chrono::milliseconds timeout) const;

  private:
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable* cv;
        TimePoint deadline;
    };

    mutable std::mutex ClockMutex;  // guards now_ and waiters_
    mutable std::condition_variable waiters_changed_;
    TimePoint now_;
    mutable std::vector<Waiter> waiters_;
};

}  // namespace zum::platform
