// Start-up and main-loop operations of the subsystems that are not built yet.
//
// The start-up sequence and the main loop call these in their fixed places; each does
// nothing until its subsystem exists, when the call moves to the subsystem itself. This is
// the one list of what the server does not do yet; nothing is left on it now. Virtual so
// that tests can see when the loop calls them. Main thread only.
#pragma once

namespace zum::core {

class PendingSubsystems {
public:
    virtual ~PendingSubsystems() = default;
};

}  // namespace zum::core
