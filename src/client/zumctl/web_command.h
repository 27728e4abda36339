// zumctl's web subcommand: the web console. Registered by zumctl_app where the console is
// built (ZUM_WEB_CONSOLE: Linux).
//
//   zumctl web [--listen HOST:PORT] [--data DIR]
//       serves the console's page and API on HOST:PORT (default 127.0.0.1:8080; port 0: a
//       free one) and prints "Web console: URL" once it accepts connections; on an address
//       that is not loopback the URL carries the token the page needs. Scans run on the
//       server of the global --host and --port. Ctrl+C stops a running scan on the server
//       and ends the console with exit status 0.
#pragma once

#include <CLI/CLI.hpp>

#include "client/zumctl/command_context.h"

namespace zum::client {

void AddWebCommand(CLI::App& app, SubcommandList& subcommands);

}  // namespace zum::client
