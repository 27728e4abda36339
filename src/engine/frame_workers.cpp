#include "engine/frame_workers.h"

#include <system_error>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zum::engine {
namespace {

// How long a thread that waits for a phase (a helper for the next one, the caller for the
// helpers to finish) keeps looking before it sleeps: the phases of a block follow one another
// within microseconds, and a wake-up from sleep costs tens of them. After the first rounds it
// looks only between yields, so that on a processor with more runnable threads than cores
// the thread with the work is not kept off one. Between blocks the helpers sleep.
constexpr int kSpinRounds = 2000;
constexpr int kPauseRounds = 200;

void Pause(int round) {
    if (round >= kPauseRounds) {
        std::this_thread::yield();
        return;
    }
#if defined(__x86_64__)
    _mm_pause();
#endif
}

}  // namespace

FrameWorkers::FrameWorkers(int threads) {
    for (int part = 1; part < threads; ++part) {
        try {
            helpers_.emplace_back([this, part] { HelperMain(part); });
        } catch (const std::system_error&) {
            break;  // the work is shared among the threads there are
        }
    }
}

FrameWorkers::~FrameWorkers() {
    {
        const std::lock_guard<std::mutex> phase_lock(phase_mutex_);
        stopping_.store(true, std::memory_order_release);
    }
    phase_started_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

void FrameWorkers::RunParts(const void* context, PartFn fn) {
    context_ = context;
    fn_ = fn;
    parts_left_.store(static_cast<int>(helpers_.size()), std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> phase_lock(phase_mutex_);
        generation_.fetch_add(1, std::memory_order_release);
    }
    phase_started_.notify_all();
    fn(context, 0);
    for (int round = 0; round < kSpinRounds; ++round) {
        if (parts_left_.load(std::memory_order_acquire) == 0) return;
        Pause(round);
    }
    std::unique_lock<std::mutex> phase_lock(phase_mutex_);
    phase_done_.wait(phase_lock,
                     [this] { return parts_left_.load(std::memory_order_acquire) == 0; });
}

void FrameWorkers::HelperMain(int part) {
    uint64_t seen = 0;
    while (true) {
        bool started = false;
        for (int round = 0; round < kSpinRounds && !started; ++round) {
            started = generation_.load(std::memory_order_acquire) != seen ||
                      stopping_.load(std::memory_order_acquire);
            if (!started) Pause(round);
        }
        if (!started) {
            std::unique_lock<std::mutex> phase_lock(phase_mutex_);
            phase_started_.wait(phase_lock, [&] {
                return stopping_.load(std::memory_order_acquire) ||
                       generation_.load(std::memory_order_acquire) != seen;
            });
        }
        if (stopping_.load(std::memory_order_acquire)) return;
        seen = generation_.load(std::memory_order_acquire);
        fn_(context_, part);
        if (parts_left_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            const std::lock_guard<std::mutex> phase_lock(phase_mutex_);
            phase_done_.notify_one();
        }
    }
}

}  // namespace zum::engine
