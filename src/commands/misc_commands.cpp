#include "commands/misc_commands.h"

namespace zum::commands {

void MiscCommands::Register(CommandTable& table) {
    table.Register(129, [](CommandRequest& request) { request.ReplyTagEcho(); });  // CmdEcho
}

}  // namespace zum::commands
