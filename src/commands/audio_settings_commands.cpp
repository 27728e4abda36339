#include "commands/audio_settings_commands.h"

#include "protocol/parameter_requests.h"

namespace zum::commands {
void AudioSettingsCommands::Register(CommandTable& table) {
    using protocol::CommandCode;
    table.Register(CommandCode::kSetAgcMode, [this](CommandRequest& r) { SetAgcMode(r); });
    table.Register(CommandCode::kSetAudioValue, [this](CommandRequest& r) { SetAudioValue(r); });
}

void AudioSettingsCommands::SetAgcMode(CommandRequest& request) {
    const auto mode = protocol::DecodeSingleValue<uint8_t>(request.Payload());
    if (!mode) return;
    request.ReplyTagEcho();
    settings_.SetAgcMode(*mode);
}

void AudioSettingsCommands::SetAudioValue(CommandRequest& request) {
    const auto value = protocol::DecodeSingleValue<float>(request.Payload());
    if (!value) return;
    request.ReplyTagEcho();
    settings_.SetAudioValue(*value);
}

}  // namespace zum::commands
