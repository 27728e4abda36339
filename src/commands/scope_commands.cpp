#include "commands/scope_commands.h"

#include <vector>

#include "common/byte_order.h"
#include "protocol/parameter_requests.h"

namespace zum::commands {
void ScopeCommands::Register(CommandTable& table) {
    using protocol::CommandCode;
    table.Register(CommandCode::kReadScopeSpectrum,
                   [this](CommandRequest& r) { ReadScopeSpectrum(r); });
    table.Register(CommandCode::kReadBlockCapture,
                   [this](CommandRequest& r) { ReadBlockCapture(r); });
    table.Register(CommandCode::kSetOscilloscopeThr,
                   [this](CommandRequest& r) { SetOscilloscopeThr(r); });
}

void ScopeCommands::ReadScopeSpectrum(CommandRequest& request) {
    std::vector<uint8_t> reply;
    reply.reserve(kScopeReplyBytes);
    {
        engine::BusyHold scope_busy(capture_.ScopeBusy, sleeper_);
        engine::ScopeSpectrum& scope = capture_.Scope();
        scope.ComputeScopeSpectrum();
        LeWriter<std::vector<uint8_t>> out(reply);
        out.I32(engine::kScopePoints);
        for (const float level_db : scope.Spectrum()) out.F32(level_db);
    }
    request.Reply(reply);
}

// The reply carries the whole capture: the count says 12288 samples, and all 98 304 bytes of
// them follow (98 308 payload bytes, well inside one frame), so the count always describes
// what the client receives.
void ScopeCommands::ReadBlockCapture(CommandRequest& request) {
    std::vector<uint8_t> reply;
    reply.reserve(kBlockCaptureReplyBytes);
    {
        engine::BusyHold capture_busy(capture_.CaptureBusy, sleeper_);
        LeWriter<std::vector<uint8_t>> out(reply);
        out.I32(engine::kBlockSamples);
        for (const float value : capture_.BlockCapture()) out.F32(value);
    }
    request.Reply(reply);
}

// ScopeThreshold is stored under CaptureBusy; nothing in the processing reads it.
void ScopeCommands::SetOscilloscopeThr(CommandRequest& request) {
    const auto decoded = protocol::DecodeSingleValue<float>(request.Payload());
    if (!decoded) return;
    const float threshold = *decoded;
    console_.Printf("CmdSetOscilloscopeThr %f\n", static_cast<double>(threshold));
    request.ReplyTagEcho();
    engine::BusyHold capture_busy(capture_.CaptureBusy, sleeper_);
    capture_.Scope().ScopeThreshold = threshold;
}

}  // namespace zum::commands
