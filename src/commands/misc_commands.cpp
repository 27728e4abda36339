#include "commands/misc_commands.h"

namespace zum::commands {

void MiscCommands::Register(CommandTable& table) {
    table.Register(protocol::CommandCode::kEcho,
                   [](CommandRequest& request) { request.ReplyTagEcho(); });
}

}  // namespace zum::commands
