// Fixed waits of the system (10 ms per loop pass, 5 s before the front-end check, ...).
//
// Every fixed wait goes through a Sleeper so that tests can observe the waits and make
// them instant. The default implementation really sleeps. Safe to call from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace zum::platform {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Sleeps for `duration_ms` milliseconds; 0 gives up the rest of the time slice.
    virtual void SleepMs(uint32_t duration_ms);
};

// A Sleeper that returns at once and counts what it was asked for (tests).
class InstantSleeper : public Sleeper {
public:
    void SleepMs(uint32_t duration_ms) override;
    uint64_t TotalRequestedMs() const;
    uint64_t Calls() const;

private:
    std::atomic<uint64_t> total_ms_{0};
    std::atomic<uint64_t> calls_{0};
};

}  // namespace zum::platform
