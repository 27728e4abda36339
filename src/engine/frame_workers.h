// FrameWorkers: the threads that share the measurement work of a block with the acquisition
// thread.
//
// The frame assembly hands out its work in two kinds of phase: the frames of a tile (window,
// FFT, magnitudes: each frame on its own), and the tile through the detectors (each range of
// bin blocks on its own). Run(job) runs job(0) on the calling thread and job(1) .. job(n - 1)
// on the helper threads, and returns when every part is done, so a phase's writes are seen by
// whatever follows it. With one thread in all there are no helpers and Run is a plain call.
//
// Made once at start-up with the thread count the engine is given. Between phases a helper
// keeps looking for the next one for a few tens of microseconds (the phases of one block follow
// each other closely), then sleeps on a condition variable: it costs nothing while the
// acquisition is idle. Run is
// called from one thread at a time (the acquisition thread, under EngineMutex); a job must not
// throw and must not take EngineMutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zum::engine {

class FrameWorkers {
  public:
    // `threads` in all, the caller included (at least 1). Fewer helpers start when the
    // system refuses a thread; threads() tells how many there are.
    explicit FrameWorkers(int threads);
    ~FrameWorkers();
    FrameWorkers(const FrameWorkers&) = delete;
    FrameWorkers& operator=(const FrameWorkers&) = delete;

    int threads() const { return static_cast<int>(helpers_.size()) + 1; }

    // Runs job(k) for k = 0 .. threads() - 1 and waits for all of them.
    template <class Job>
    void Run(const Job& job) {
        if (helpers_.empty()) {
            job(0);
            return;
        }
        RunParts(&job,
                 [](const void* context, int part) { (*static_cast<const Job*>(context))(part); });
    }

  private:
    using PartFn = void (*)(const void* context, int part);
    void RunParts(const void* context, PartFn fn);
    void HelperMain(int part);

    // The sleeping side of the hand-overs: a thread that has looked for a while sleeps on
    // these, and the other side takes the mutex before it notifies, so no wake-up is lost.
    std::mutex phase_mutex_;
    std::condition_variable phase_started_;
    std::condition_variable phase_done_;
    // One more for every phase; its release publishes context_ and fn_ to the helpers.
    std::atomic<uint64_t> generation_{0};
    std::atomic<int> parts_left_{0};  // helpers still working on the current phase
    std::atomic<bool> stopping_{false};
    const void* context_ = nullptr;  // written by Run before the phase starts
    PartFn fn_ = nullptr;
    std::vector<std::thread> helpers_;
};

}  // namespace zum::engine
