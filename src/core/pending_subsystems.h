// Start-up and main-loop operations of the subsystems that are not built yet.
//
// The start-up sequence and the main loop call these in their fixed places; each does
// nothing until its subsystem exists, when the call moves to the subsystem itself. This is
// the one list of what the server does not do yet:
//   step 15  QueryNetworkSettings                        system-parameter pipe
//   step 17  SendNetworkRecord                           network configuration
//   step 18  InitEngineState, SendInitialRecord          engine state, receiver record
//   step 20  front-end link check                        USB front end, tuning
//   step 22  CreateWorkerPools                           processing workers
//   step 23  sound devices and output                    sound output
//   loop     ForwardSystemParameters (every 100th pass)  system-parameter pipe
//   stop     DestroyWorkerPools, sound output reset      processing workers, sound output
// Virtual so that tests can see when the loop calls them. Main thread only.
#pragma once

namespace zum::core {

class PendingSubsystems {
public:
    virtual ~PendingSubsystems() = default;
    virtual void QueryNetworkSettings() {}
    virtual void SendNetworkRecord() {}
    virtual void InitEngineState() {}
    virtual void SendInitialRecord() {}
    virtual void CheckFrontEndLink() {}
    virtual void CreateWorkerPools() {}
    virtual void OpenSoundOutput() {}
    virtual void ForwardSystemParameters() {}
    virtual void DestroyWorkerPools() {}
    virtual void CloseSoundOutput() {}
};

}  // namespace zum::core
