// zumctl's identification and status subcommands: identity, model-info, params, codes,
// bins, status, last-client and echo. Each sends its read-only request(s) and prints the
// decoded reply; identity and params also say whether the server runs on its built-in
// defaults (from the status command). Registered by zumctl_app.
#pragma once

#include <CLI/CLI.hpp>

#include "client/zumctl/command_context.h"

namespace zum::client {

void AddIdentityCommands(CLI::App& app, SubcommandList& subcommands);

}  // namespace zum::client
