// A manual-reset event for the worker pools: once set it stays set, releasing every wait,
// until it is reset. A mutex-guarded flag with a condition variable; every wait has the flag
// as its predicate, so a wake-up without a Set never counts.
//
// The worker pools give every worker one start and one done event. Set and Reset also order
// memory: what a thread wrote before Set is visible to a thread whose wait returned true.
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zum::engine {

class WorkerEvent {
  public:
    WorkerEvent() = default;
    WorkerEvent(const WorkerEvent&) = delete;
    WorkerEvent& operator=(const WorkerEvent&) = delete;

    void Set() {
        {
            const std::lock_guard<std::mutex> signalled_lock(mutex_);
            signalled_ = true;
        }
        changed_.notify_all();
    }

    void Reset() {
        const std::lock_guard<std::mutex> signalled_lock(mutex_);
        signalled_ = false;
    }

    // Waits until the event is set or `deadline` passes; true when set.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> signalled_lock(mutex_);
        return changed_.wait_until(signalled_lock, deadline, [this] { return signalled_; });
    }

    // Waits until the event is set or `timeout` passes; true when set.
    bool WaitFor(std::chrono::milliseconds timeout) {
        return WaitUntil(std::chrono::steady_clock::now() + timeout);
    }

    // Waits until the event is set, however long that takes.
    void Wait() {
        std::unique_lock<std::mutex> signalled_lock(mutex_);
        changed_.wait(signalled_lock, [this] { return signalled_; });
    }

  private:
    std::mutex mutex_;  // guards signalled_
    std::condition_variable changed_;
    bool signalled_ = false;
};

}  // namespace zum::engine
