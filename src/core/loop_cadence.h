// When the main loop polls the auxiliary controller and relays the system-parameter pipe.
//
// Both run on periods of time, not of passes: the controller about every 1.5 s and the pipe
// about every 3 s, which is what 50 and 100 idle passes of 30 ms used to give. Passes now
// end as soon as a client's bytes arrive, so counting them would poll both faster the
// busier the clients are. Each due time is the previous one plus the period, so the average
// period holds however the passes fall; after a pass that overran a whole period (a long
// command) the next one is a period from now rather than a burst of catch-up polls. Both
// start together, so every pipe relay falls on a pass that polls the controller too, the
// controller first. Called by the main loop once per pass; the time source is a parameter
// so that tests can drive it. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace zum::core {

class LoopCadence {
  public:
    static constexpr uint32_t kSerialPollPeriodMs = 1500;
    static constexpr uint32_t kPipePollPeriodMs = 3000;

    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;
    static int64_t SteadyNowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    struct Due {
        bool serial_poll = false;
        bool pipe_poll = false;
    };

    explicit LoopCadence(uint32_t serial_period_ms = kSerialPollPeriodMs,
                         uint32_t pipe_period_ms = kPipePollPeriodMs, Clock now_ms = SteadyNowMs)
        : serial_period_ms_(serial_period_ms),
          pipe_period_ms_(pipe_period_ms),
          now_ms_(std::move(now_ms)) {}

    // Says what falls due in this pass. The periods count from the first call.
    Due Pass() {
        const int64_t now = now_ms_();
        if (!started_) {
            started_ = true;
            next_serial_ms_ = now + serial_period_ms_;
            next_pipe_ms_ = now + pipe_period_ms_;
        }
        Due due;
        due.serial_poll = Elapsed(now, next_serial_ms_, serial_period_ms_);
        due.pipe_poll = Elapsed(now, next_pipe_ms_, pipe_period_ms_);
        return due;
    }

  private:
    // True when `next` has been reached; `next` then moves on by one period.
    static bool Elapsed(int64_t now, int64_t& next, uint32_t period_ms) {
        if (now < next) return false;
        next += period_ms;
        if (next <= now) next = now + period_ms;
        return true;
    }

    uint32_t serial_period_ms_;
    uint32_t pipe_period_ms_;
    Clock now_ms_;
    bool started_ = false;
    int64_t next_serial_ms_ = 0;
    int64_t next_pipe_ms_ = 0;
};

}  // namespace zum::core
