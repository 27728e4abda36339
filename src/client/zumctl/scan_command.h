// zumctl's scan subcommand: a precompliance scan from a setup file. Registered by zumctl_app.
//
//   zumctl scan SETUP.toml [--csv FILE] [--svg FILE] [--html FILE] [--report-json FILE]
//               [--poll-ms MS] [--stall-ms MS]
//       prescans each range of the setup (peak and any other detectors it names; max-hold
//       over its passes), adds the transducer factors, finds the peaks (minimum spacing, the
//       N closest to the limit per subrange, within the acceptance offset), measures each
//       peak again at its exact frequency with quasi-peak and average at a settled
//       measurement time, and prints the final table: frequency, the levels, each limit,
//       the margin and pass/fail, and the verdict (exit status 0 pass, 3 fail). The files
//       take the report as CSV, SVG, a self-contained HTML page and JSON; --json prints the
//       JSON instead of the table. Progress goes to standard error; Ctrl+C stops the sweep
//       on the server (exit status 130).
#pragma once

#include <CLI/CLI.hpp>

#include "client/zumctl/command_context.h"

namespace zum::client {

void AddScanCommand(CLI::App& app, SubcommandList& subcommands);

}  // namespace zum::client
