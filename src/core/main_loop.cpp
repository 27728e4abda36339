// One pass of the main loop: one step of each client slot, the auxiliary controller and the
// system-parameter pipe when their periods are due, then a wait of at most 10 ms that ends
// as soon as a slot has something to do. An idle server still wakes only every 10 ms; a
// frame whose bytes arrive is served at once, its steps on back-to-back passes.
#include "core/server.h"

namespace zum::core {
namespace {

// The longest wait of a pass.
constexpr int32_t kPassWaitMs = 10;

}  // namespace

void Server::MainLoopPass() {
    parts_.client_link.PollMainSlot();
    parts_.client_link.PollAuxSlot();
    const LoopCadence::Due due = cadence_.Pass();
    if (due.serial_poll) parts_.aux_poll->PollAuxSerial();
    if (due.pipe_poll) parts_.system_parameters->ForwardSystemParameters();
    // Should waiting on the sockets fail, the pass falls back to a plain sleep, so that the
    // loop never spins.
    if (parts_.client_link.WaitForActivity(kPassWaitMs).outcome == platform::WaitOutcome::kError)
        sleeper_.SleepMs(kPassWaitMs);
}

}  // namespace zum::core
