// Start-up and main-loop operations of the subsystems that are not built yet.
//
// The start-up sequence and the main loop call these in their fixed places; each does
// nothing until its subsystem exists, when the call moves to the subsystem itself. This is
// the one list of what the server does not do yet:
//   step 15  QueryNetworkSettings                        system-parameter pipe
//   step 17  SendNetworkRecord                           network configuration
//   step 23  sound devices and output                    sound output
//   loop     ForwardSystemParameters (every 100th pass)  system-parameter pipe
//   stop     sound output reset and close                sound output
// Virtual so that tests can see when the loop calls them. Main thread only.
#pragma once

namespace zum::core {

class PendingSubsystems {
public:
    virtual ~PendingSubsystems() = default;
    virtual void QueryNetworkSettings() {}
    virtual void SendNetworkRecord() {}
    virtual void OpenSoundOutput() {}
    virtual void ForwardSystemParameters() {}
    virtual void CloseSoundOutput() {}
};

}  // namespace zum::core
