// The main loop's pass counters: the auxiliary controller is polled on every 50th pass and
// the system-parameter pipe relayed on every 100th (both on every 100th, serial first).
#pragma once

#include <cstdint>

namespace zum::core {

struct LoopCadence {
    static constexpr int32_t kSerialPollPasses = 50;
    static constexpr int32_t kPipePollPasses = 100;

    struct Due {
        bool serial_poll = false;
        bool pipe_poll = false;
    };

    // Counts one pass and says what falls due in it.
    Due Pass() {
        Due due;
        if (++SerialPollCounter == kSerialPollPasses) {
            due.serial_poll = true;
            SerialPollCounter = 0;
        }
        if (++PipePollCounter == kPipePollPasses) {
            due.pipe_poll = true;
            PipePollCounter = 0;
        }
        return due;
    }

    int32_t SerialPollCounter = 0;
    int32_t PipePollCounter = 0;
};

}  // namespace zum::core
