#include "commands/hardware_commands.h"

#include "common/byte_order.h"
#include "protocol/parameter_requests.h"

namespace zum::commands {
std::vector<uint8_t> EncodeNcoOffsetReply(int32_t offset) {
    std::vector<uint8_t> reply;
    LeWriter out(reply);
    out.I32(offset);
    return reply;
}

void HardwareCommands::Register(CommandTable& table) {
    using protocol::CommandCode;
    table.Register(CommandCode::kSetTrGenFreqReg,
                   [this](CommandRequest& r) { SetTrGenFreqReg(r); });
    table.Register(CommandCode::kSetTrGenFreqLev,
                   [this](CommandRequest& r) { SetTrGenFreqLev(r); });
    table.Register(CommandCode::kSelectPath, [this](CommandRequest& r) { SelectPath(r); });
    table.Register(CommandCode::kSetNcoOffset, [this](CommandRequest& r) { SetNcoOffset(r); });
    table.Register(CommandCode::kGetNcoOffset, [this](CommandRequest& r) { GetNcoOffset(r); });
    table.Register(CommandCode::kSetNco, [this](CommandRequest& r) { SetNco(r); });
}

// The registers are set and sent first, then the reply, then the console line.
void HardwareCommands::SetTrGenFreqReg(CommandRequest& request) {
    const auto decoded = protocol::DecodeTrGenFreqReg(request.Payload());
    if (!decoded) return;
    const uint64_t freq_hz = decoded->freq_hz;
    const uint16_t amplitude = decoded->amplitude_code;
    {
        std::lock_guard<std::mutex> engine_lock(engine_mutex_);
        tracking_.SetTrackingRegisters(freq_hz, amplitude);
    }
    request.ReplyTagEcho();
    console_.Printf("CmdSetTrGenFreqReg %lld %d\n", static_cast<long long>(freq_hz),
                    static_cast<int>(amplitude));
}

// The generator settings and the tracking update (packet and tracking byte) first, then
// the reply, then the console line.
void HardwareCommands::SetTrGenFreqLev(CommandRequest& request) {
    const auto decoded = protocol::DecodeTrGenFreqLev(request.Payload());
    if (!decoded) return;
    const uint8_t generator_on = decoded->generator_on;
    const uint64_t freq_hz = decoded->freq_hz;
    const float level = decoded->level;
    {
        std::lock_guard<std::mutex> engine_lock(engine_mutex_);
        tracking_.UpdateTrackingGenerator(generator_on, freq_hz, level);
    }
    request.ReplyTagEcho();
    console_.Printf("CmdSetTrGenFreqLev %d %lld %f\n", static_cast<int>(generator_on),
                    static_cast<long long>(freq_hz), static_cast<double>(level));
}

// The reply first, then the path packet.
void HardwareCommands::SelectPath(CommandRequest& request) {
    const auto selection = protocol::DecodeSingleValue<uint8_t>(request.Payload());
    if (!selection) return;
    request.ReplyTagEcho();
    std::lock_guard<std::mutex> engine_lock(engine_mutex_);
    preselector_.SelectPathCode(*selection);
}

// The offset is stored and printed, then the reply; it takes effect at the next tuning.
void HardwareCommands::SetNcoOffset(CommandRequest& request) {
    const auto decoded = protocol::DecodeSingleValue<int32_t>(request.Payload());
    if (!decoded) return;
    const int32_t offset = *decoded;
    {
        // The tuning on the acquisition thread copies the setting into the record.
        std::lock_guard<std::mutex> engine_lock(engine_mutex_);
        nco_.SetNcoOffsetSetting(offset);
    }
    console_.Printf("CmdSetNcoOffset %d\n", static_cast<int>(offset));
    request.ReplyTagEcho();
}

void HardwareCommands::GetNcoOffset(CommandRequest& request) {
    // Only this thread writes the setting, so reading it needs no lock.
    request.Reply(EncodeNcoOffsetReply(nco_.NcoOffsetSetting()));
}

// The console line, then the reply, then the NCO packet (with the record's dump).
void HardwareCommands::SetNco(CommandRequest& request) {
    const auto decoded = protocol::DecodeSingleValue<uint64_t>(request.Payload());
    if (!decoded) return;
    const uint64_t freq_hz = *decoded;
    console_.Printf("CmdSetNco %u\n", static_cast<unsigned>(freq_hz));
    request.ReplyTagEcho();
    std::lock_guard<std::mutex> engine_lock(engine_mutex_);
    nco_.SetNcoFrequency(freq_hz);
}

}  // namespace zum::commands
