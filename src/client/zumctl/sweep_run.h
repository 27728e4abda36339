// One sweep table run to its end on the server, for zumctl's sweep and scan subcommands: the
// client library's run (client/sweep_table_run.h) with a progress bar on standard error and,
// at the end, what the status showed (lost results, over-range at the largest attenuation,
// automatic attenuation).
//
// Ctrl+C (an InterruptWatch the caller holds) stops the sweep on the server and ends the run
// with exit status 130; results that stop coming for `stall_ms` (the acquisition stopped by
// someone else) end it with a message; every failure after the start still sends the stop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/sweep_records.h"
#include "client/sweep_table_run.h"
#include "client/zumctl/command_context.h"

namespace zum::client {

struct SweepRunOptions {
    size_t measurements = 0;      // records to wait for: entries x passes
    int poll_ms = 100;            // wait after an empty results read
    int stall_ms = 0;             // no record for this long: taken for stopped
    int max_wait_ms = 600000;     // no record for this long: given up
    const char* label = "sweep";  // of the progress bar
};

using SweepRunResult = SweepTableRunResult;

// zumctl's console side of a sweep run: the progress bar while it runs, and its end.
class SweepRunConsole {
  public:
    SweepRunConsole(CommandContext& context, const char* label)
        : context_(context), label_(label) {}

    // The callbacks that draw the bar and tell the notices; Ctrl+C cancels.
    SweepTableRunCallbacks Callbacks();
    // The bar at `done` of `total` entries.
    void Progress(size_t done, size_t total);
    // A notice of the run on a line of its own.
    void Notice(const std::string& text);
    // After the run: ends the bar's line, then tells the failure (returning its exit status)
    // or what the status showed (returning kExitOk).
    int Finish(const Result<SweepTableRunResult>& run, const SweepTable& table);

  private:
    CommandContext& context_;
    const char* label_;
    bool bar_shown_ = false;
};

// The run of `table`; nothing, with `exit_status` set and the reason printed, on failure.
std::optional<SweepRunResult> RunSweepTable(CommandContext& context, Client& client,
                                            const SweepTable& table, const SweepRunOptions& options,
                                            int& exit_status);

}  // namespace zum::client
