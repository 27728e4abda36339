#include "commands/audio_settings_commands.h"

#include "common/byte_order.h"

namespace zum::commands {
namespace {

constexpr size_t kValueOffset = 4;

}  // namespace

void AudioSettingsCommands::Register(CommandTable& table) {
    table.Register(130, [this](CommandRequest& r) { SetAgcMode(r); });
    table.Register(131, [this](CommandRequest& r) { SetAudioValue(r); });
}

void AudioSettingsCommands::SetAgcMode(CommandRequest& request) {
    request.ReplyTagEcho();
    settings_.SetAgcMode(*request.At(kValueOffset));
}

void AudioSettingsCommands::SetAudioValue(CommandRequest& request) {
    request.ReplyTagEcho();
    settings_.SetAudioValue(LoadLeF32(request.At(kValueOffset)));
}

}  // namespace zum::commands
