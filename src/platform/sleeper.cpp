#include "platform/sleeper.h"

#include <thread>

namespace zum::platform {

void Sleeper::SleepMs(uint32_t duration_ms) {
    if (duration_ms == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(duration_ms));
}

void InstantSleeper::SleepMs(uint32_t duration_ms) {
    total_ms_.fetch_add(duration_ms, std::memory_order_relaxed);
    calls_.fetch_add(1, std::memory_order_relaxed);
    std::this_thread::yield();
}

uint64_t InstantSleeper::TotalRequestedMs() const {
    return total_ms_.load(std::memory_order_relaxed);
}

uint64_t InstantSleeper::Calls() const {
    return calls_.load(std::memory_order_relaxed);
}

}  // namespace zum::platform
