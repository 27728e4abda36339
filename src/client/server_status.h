// The server's status (command 0x8010) as a call of the client library, and the check that
// tells a client whether the store operation it just requested succeeded.
//
// The replies of commands 18, 20 and 52 (and the end of a calibration) have fixed shapes
// that say nothing of the database work; the server records each outcome with a sequence
// number. A client reads the sequence of the operation's kind before its request and the
// status after it: a newer outcome is its own, and a failed one comes back as a
// kOperationFailed error carrying the server's reason. Used by zumctl and the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/client.h"
#include "client/reply_parsers.h"

namespace zum::client {

Result<ServerStatus> GetServerStatus(Client& client);

// What the operation is called in messages ("reload", "tracking-cal store" ...).
std::string OperationName(StoreOperation kind);

// The outcome of `kind` recorded after a status read that showed `sequence_before`, or
// nothing when the server recorded none since (a server that keeps no such outcome).
Result<std::optional<OperationOutcome>> NewOutcome(Client& client, StoreOperation kind,
                                                   uint32_t sequence_before);

// An outcome that failed as a kOperationFailed error "<operation> failed: <reason>".
Error OutcomeError(const OperationOutcome& outcome);

// The outcome of the operation of `kind` requested after a status read that showed
// `sequence_before`: true when the server recorded a newer outcome that succeeded; a
// kOperationFailed error with "<operation> failed: <reason>" when it failed, or "...: the
// server recorded no outcome" when it recorded none.
Result<bool> CheckOperationOutcome(Client& client, StoreOperation kind, uint32_t sequence_before);

}  // namespace zum::client
