#include "commands/recording_command.h"

#include "protocol/parameter_requests.h"

namespace zum::commands {

void RecordingCommand::Register(CommandTable& table) {
    table.Register(protocol::CommandCode::kRecording,
                   [this](CommandRequest& request) { CmdRecording(request); });
}

void RecordingCommand::CmdRecording(CommandRequest& request) {
    const auto decoded = protocol::DecodeSingleValue<uint8_t>(request.Payload());
    if (!decoded) return;
    request.ReplyTagEcho();
    const uint8_t action = *decoded;
    if (action == kRecordingActionStart) {
        if (recording_.RecordingActive()) return;
        float sample_rate_hz = 0.0f;
        uint32_t centre_freq_hz = 0;
        {
            std::lock_guard engine_lock(engine_mutex_);
            sample_rate_hz = engine_.SampleRate();
            const int32_t pos = engine_.SweepPos.load();
            if (pos >= 0 && static_cast<size_t>(pos) < sweep_freq_table_.size())
                centre_freq_hz = static_cast<uint32_t>(sweep_freq_table_[static_cast<size_t>(pos)]);
        }
        // The command has replied; a file that cannot be created leaves nothing to report.
        recording_.StartRecording(sample_rate_hz, centre_freq_hz);
    } else if (action == kRecordingActionStop) {
        recording_.StopRecording();
    }
}

}  // namespace zum::commands
