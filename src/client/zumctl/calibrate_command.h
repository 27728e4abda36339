// zumctl's calibrate subcommand: a whole calibration of one attenuation's correction table
// (commands 26, 27, 9, 40 and 28). Registered by zumctl_app.
//
//   zumctl calibrate (--freq F[,F...] | --start HZ --stop HZ) [--attenuation DB]
//                    [--known-level DBUV] [--generator-level DBUV] [--prepare all|bands|none]
//                    [--meas-time-ms MS] [--verify | --verify-only] [--bins-csv FILE]
//                    [--poll-ms MS] [--max-wait-ms MS]
//       measures one slice per band (a range takes every band it touches, each at the band's
//       middle below 30 MHz and at its frequency-plan row, 5 MHz x (band - 1), from 30 MHz;
//       a list gives the centres, one per band), drives the server from slice to
//       slice, stops (the server then uses the new corrections), and prints per band what
//       was stored: points, smallest, largest and mean correction, and the slice centres to
//       sweep at. --verify measures the same slices again with the corrections applied and
//       reports the largest residual error; --verify-only does only that and stores
//       nothing. --bins-csv also writes every bin (frequency, band, level, correction,
//       verified level). Progress (slice k of n, bin within the slice, time left) goes to
//       standard error. A sweep at the slice centres then reads corrected levels.
//
// Arguments are checked before anything is sent; a bad one is exit status 2.
#pragma once

#include <CLI/CLI.hpp>

#include "client/zumctl/command_context.h"

namespace zum::client {

void AddCalibrateCommand(CLI::App& app, SubcommandList& subcommands);

}  // namespace zum::client
