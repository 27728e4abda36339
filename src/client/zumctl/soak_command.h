// zumctl's soak subcommand: two clients against a running server for a bounded time.
//
//   zumctl soak [--seconds N] [--seed S] [--server-pid PID] [--max-rss-growth-mib M]
//               [--server-log FILE]
// Runs the soak of client/soak.h against --host/--port, prints its summary (requests by
// kind, replies, records, reconnects, the server's RSS when --server-pid is given) and exits
// with 1 when any check failed. --server-log names a file holding the server's console
// output, checked for unexpected error lines at the end. Registered by zumctl_app.
#pragma once

#include <CLI/CLI.hpp>

#include "client/zumctl/command_context.h"

namespace zum::client {

void AddSoakCommand(CLI::App& app, SubcommandList& subcommands);

}  // namespace zum::client
