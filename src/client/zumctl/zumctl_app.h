// zumctl, the reference client of the measurement server, as a callable application.
//
// RunZumctl parses the command line (global options --host, --port, --timeout-ms, --json
// and one subcommand), runs the subcommand against the server and returns the exit status:
// 0 on success, 1 when the server could not be reached, did not answer or answered
// wrongly (one line on standard error), 2 when the command line was not understood. All
// output goes through `console`, so tests run it in-process and read the exact texts.
// main() is only a call of it.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"

namespace zum::client {

// `args` are the words after the program name.
int RunZumctl(const std::vector<std::string>& args, platform::Console& console);

}  // namespace zum::client
