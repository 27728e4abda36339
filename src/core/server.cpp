#include "core/server.h"

#include <utility>

namespace zum::core {

Server::Server(ServerEnvironment environment)
    : console_(*environment.console),
      sleeper_(*environment.sleeper),
      console_events_(*environment.console_events),
      environment_(std::move(environment)),
      parts_(environment_, console_, sleeper_),
      cadence_(environment_.serial_poll_period_ms, environment_.pipe_poll_period_ms) {}

// The parts stop the digitiser's stream before any of them is destroyed (~ServerParts).
Server::~Server() = default;

void Server::RequestStop() {
    stop_requested_.store(true);
}

void Server::OnConsoleClose() {
    // The console is going away: stop the digitiser (once), then the process ends.
    std::call_once(close_once_, [this] { parts_.devices->Acquisition().CloseHW(); });
}

int Server::Run() {
    const int started = StartUp();
    if (started != 0) return started;
    serving_.store(true);
    while (ServerRunning == 1 && !stop_requested_.load()) MainLoopPass();
    serving_.store(false);
    OrderlyStop();
    return 0;
}

// The orderly stop (SIGTERM). The instrument itself never stops on its own; this lets a
// service manager or a test end it cleanly: the frame threads end, the sound output is reset
// and closed, and EngineMutex goes with the server object.
void Server::OrderlyStop() {
    console_.Printf("Server stopping\n");
    ReceiverControl& receiver = *parts_.receiver;
    // A running acquisition is stopped first (EngineMutex released around StopHW, as the
    // stop command does), so that no block reaches the pools once they are gone.
    if (!receiver.engine.AcquisitionStopped()) {
        {
            std::lock_guard hold(parts_.EngineMutex);
            receiver.engine.SetAcquisitionStopped(true);
        }
        parts_.devices->Acquisition().StopHW();
    }
    receiver.engine.DestroyWorkerPools();
    // A recording still running is ended as the stop command ends it, so that its file
    // gets its header; then the sound output is reset and closed.
    parts_.recording->StopRecording();
    parts_.sound_card->Shutdown();
}

}  // namespace zum::core
