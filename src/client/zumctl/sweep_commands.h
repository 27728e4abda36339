// zumctl's sweep subcommands: a whole sweep, and the results read and the stop on their own
// for scripts (commands 6 to 11). Registered by zumctl_app.
//
//   zumctl sweep (--freq F[,F...] | --start HZ --stop HZ [--step HZ]) [--detectors pk,qp,...]
//                [--meas-time-ms MS] [--attenuation DB] [--continuous [--passes N] [--max-hold]]
//                [--svg FILE] [--poll-ms MS] [--max-wait-ms MS] [--stall-ms MS]
//       sets the table, starts the sweep, reads the results until every entry has been
//       measured (once, or N times when continuous), stops, and prints the spectrum as CSV
//       (frequency in Hz, one column per detector; the last pass, or with --max-hold the
//       largest level of every pass) or, with --json, as one JSON object. A
//       progress bar on standard error follows the entries as they complete. Frequencies
//       may carry k, M or G. Entries outside the receiver's coverage (9 kHz to 302.5 MHz)
//       are refused; from 30 MHz an entry goes to the frequency-plan row it is measured at
//       (said on standard error), and every level is labelled with the frequency measured.
//       A range's rows stop at --stop. With qp, av or rmsav the measurement time defaults
//       to one at which their meters have settled, and a shorter one is warned about.
//       Ctrl+C stops the sweep on the server, then ends (exit status 130); a sweep that
//       brings no result for --stall-ms (stopped by another client) ends with that message.
//   zumctl results [--freq ... | --start ...] [--detectors ...]
//       one results read: the status, the counters and, given the table that was set, the
//       records' spectrum; without a table only the status and the byte count.
//   zumctl stop [--manual]   ends the sweep (command 10), or the manual mode (command 8).
//
// Arguments are checked before anything is sent; a bad one is exit status 2.
#pragma once

#include <CLI/CLI.hpp>

#include "client/zumctl/command_context.h"

namespace zum::client {

void AddSweepCommands(CLI::App& app, SubcommandList& subcommands);

}  // namespace zum::client
