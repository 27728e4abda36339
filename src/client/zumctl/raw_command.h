// zumctl's raw subcommand: any command code with any payload bytes, for testing the server.
//
//   zumctl raw CODE [HEX-PAYLOAD]
// CODE is decimal or 0x hex; the payload is hex digits with optional spaces and is sent
// exactly as given (no tag is added, so a command's parameters need the four tag bytes in
// front). The reply's payload is printed as hex. Registered by zumctl_app.
#pragma once

#include <CLI/CLI.hpp>

#include "client/zumctl/command_context.h"

namespace zum::client {

void AddRawCommand(CLI::App& app, SubcommandList& subcommands);

}  // namespace zum::client
