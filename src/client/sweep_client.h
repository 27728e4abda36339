// The sweep commands as calls of the client library: the sweep table (6), the two start and
// stop pairs (7 and 8 keep the sweep position and the results, 11 restarts at entry 0,
// 10 ends a sweep) and the results read (9).
//
// Each call is one request on the Client's connection; its reply is checked like every
// typed call's. Starts and stops are answered with a zero byte (true). A stop discards the
// results the server has not yet sent, so a caller reads them before it stops. Used by
// zumctl's sweep subcommands and the integration tests. No call throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "client/client.h"
#include "client/sweep_records.h"

namespace zum::client {

// Command 6: the server takes `table` (and resets the results); returns the echoed tag byte.
Result<uint8_t> SetSweepTable(Client& client, const SweepTable& table);
Result<bool> StartManualMode(Client& client);  // command 7
Result<bool> StopManualMode(Client& client);   // command 8
Result<bool> SweepStart(Client& client);       // command 11
Result<bool> SweepStop(Client& client);        // command 10
// Command 9: the status, the automatic-attenuation counter and the whole records the server
// had, parsed against the table that was set (`freqs_hz`, `detector_mask`).
Result<ResultsReply> ReadResults(Client& client, std::span<const uint64_t> freqs_hz,
                                 uint16_t detector_mask);

// Whether a sweep the server reported done (SweepDone, on a results reply with nothing left)
// was measured: the server ends a run it cannot measure (a measurement configuration it has
// no memory for: "Not Enough Mem!" on its console) by setting SweepDone without the records.
// Given every status byte seen (`status_seen`, OR-ed) and the records received of those
// expected: an error (kRefused) when records are missing and none were lost to a full result
// buffer (RingOverflow never seen); nothing when the sweep is complete, or when the missing
// records are explained by an overflow (reported on its own).
std::optional<Error> SweepEndedUnmeasured(uint8_t status_seen, size_t received, size_t expected);

}  // namespace zum::client
