// One pass of the main loop: both client slots, then the auxiliary controller every 50th
// pass and the system-parameter pipe every 100th, then 10 ms of sleep.
#include "core/server.h"

namespace zum::core {

void Server::MainLoopPass() {
    client_link_.PollMainSlot();
    client_link_.PollAuxSlot();
    const LoopCadence::Due due = cadence_.Pass();
    if (due.serial_poll) aux_poll_->PollAuxSerial();
    if (due.pipe_poll) system_parameters_->ForwardSystemParameters();
    sleeper_.SleepMs(10);
}

}  // namespace zum::core
