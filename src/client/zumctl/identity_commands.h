// zumctl's identification and status subcommands: identity, model-info, params, codes,
// bins, last-client and echo. Each sends its read-only request(s) and prints the decoded
// reply. Registered by zumctl_app.
#pragma once

#include <CLI/CLI.hpp>

#include "client/zumctl/command_context.h"

namespace zum::client {

void AddIdentityCommands(CLI::App& app, SubcommandList& subcommands);

}  // namespace zum::client
