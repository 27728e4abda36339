// Single-setting commands of the audio, recording and miscellaneous group.
//
// For now the echo (129): a client's liveness check, answered with the first tag byte.
// Main thread.
#pragma once

#include "commands/command_table.h"

namespace zum::commands {

class MiscCommands {
public:
    void Register(CommandTable& table);
};

}  // namespace zum::commands
