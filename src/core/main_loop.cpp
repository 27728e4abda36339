// One pass of the main loop: both client slots, then the auxiliary controller every 50th
// pass and the system-parameter pipe every 100th, then 10 ms of sleep.
#include "core/server.h"

namespace zum::core {

void Server::MainLoopPass() {
    client_link_.PollMainSlot();
    client_link_.PollAuxSlot();
    if (++SerialPollCounter == 50) {
        pending_.PollAuxSerial();
        SerialPollCounter = 0;
    }
    if (++PipePollCounter == 100) {
        pending_.ForwardSystemParameters();
        PipePollCounter = 0;
    }
    sleeper_.SleepMs(10);
}

}  // namespace zum::core
