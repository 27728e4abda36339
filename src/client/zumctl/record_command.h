// zumctl's record subcommand: the server's recording of the acquired I/Q stream (command
// 128). Registered by zumctl_app.
//
//   zumctl record start   the server starts recording to its "M5130.wav"
//   zumctl record stop    the server ends the recording and completes the file
//
// The file is written on the server's machine, in its working directory; the server does
// not say whether the file could be created. Prints "recording: started" or "recording:
// stopped", or one JSON object.
#pragma once

#include <CLI/CLI.hpp>

#include "client/zumctl/command_context.h"

namespace zum::client {

void AddRecordCommand(CLI::App& app, SubcommandList& subcommands);

}  // namespace zum::client
