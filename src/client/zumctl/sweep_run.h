// One sweep table run to its end on the server, for zumctl's sweep and scan subcommands:
// sets the table, starts, reads the results with a progress bar on standard error until
// every measurement came, stops, and tells on standard error what the status showed (lost
// results, over-range at the largest attenuation, automatic attenuation).
//
// Ctrl+C (an InterruptWatch the caller holds) stops the sweep on the server and ends the run
// with exit status 130; results that stop coming for `stall_ms` (the acquisition stopped by
// someone else) end it with a message; every failure after the start still sends the stop.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "client/client.h"
#include "client/sweep_records.h"
#include "client/zumctl/command_context.h"

namespace zum::client {

struct SweepRunOptions {
    size_t measurements = 0;      // records to wait for: entries x passes
    int poll_ms = 100;            // wait after an empty results read
    int stall_ms = 0;             // no record for this long: taken for stopped
    int max_wait_ms = 600000;     // no record for this long: given up
    const char* label = "sweep";  // of the progress bar
};

struct SweepRunResult {
    std::vector<SweepRecord> records;
    uint8_t status_seen = 0;
    uint32_t automatic_attenuation_cnt = 0;
};

// The stall time of a measurement time: six measurements (an over-range repeats one up to
// five times) with tuning and settling each, and 2 s more.
int DefaultStallMs(int meas_time_ms);

// The run of `table`; nothing, with `exit_status` set and the reason printed, on failure.
std::optional<SweepRunResult> RunSweepTable(CommandContext& context, Client& client,
                                            const SweepTable& table, const SweepRunOptions& options,
                                            int& exit_status);

}  // namespace zum::client
