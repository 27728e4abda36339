// The recording command as a call of the client library: command 128 starts or stops the
// server's recording of the acquired I/Q stream to its "M5130.wav".
//
// The server answers with the tag byte before it acts, and a start while a recording runs,
// a stop while none does, or a file it cannot create change nothing and are not reported;
// a later request on the connection is answered after the start or stop has run. Used by
// zumctl's record subcommand and the integration tests. No call throws.
#pragma once

#include <cstdint>

#include "client/client.h"
#include "client/command_codes.h"

namespace zum::client {

enum class RecordingAction : uint8_t {
    kStart = 1,
    kStop = 2,
};

// Command 128 with `action`; returns the echoed tag byte.
Result<uint8_t> SetRecording(Client& client, RecordingAction action);

}  // namespace zum::client
