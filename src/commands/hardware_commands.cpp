#include "commands/hardware_commands.h"

#include "common/byte_order.h"

namespace zum::commands {
namespace {

// Payload bytes each handler reads, tag included.
constexpr size_t kTrGenFreqRegBytes = 14;
constexpr size_t kTrGenFreqLevBytes = 13;
constexpr size_t kSelectPathBytes = 5;
constexpr size_t kNcoOffsetBytes = 8;
constexpr size_t kNcoBytes = 12;

bool Holds(const CommandRequest& request, size_t bytes) {
    return request.Payload().size() >= bytes;
}

}  // namespace

std::vector<uint8_t> EncodeNcoOffsetReply(int32_t offset) {
    std::vector<uint8_t> reply;
    LeWriter out(reply);
    out.I32(offset);
    return reply;
}

void HardwareCommands::Register(CommandTable& table) {
    table.Register(15, [this](CommandRequest& r) { SetTrGenFreqReg(r); });
    table.Register(16, [this](CommandRequest& r) { SetTrGenFreqLev(r); });
    table.Register(30, [this](CommandRequest& r) { SelectPath(r); });
    table.Register(32, [this](CommandRequest& r) { SetNcoOffset(r); });
    table.Register(33, [this](CommandRequest& r) { GetNcoOffset(r); });
    table.Register(35, [this](CommandRequest& r) { SetNco(r); });
}

// The registers are set and sent first, then the reply, then the console line.
void HardwareCommands::SetTrGenFreqReg(CommandRequest& request) {
    if (!Holds(request, kTrGenFreqRegBytes)) return;
    const uint64_t freq_hz = LoadLe64(request.At(4));
    const uint16_t amplitude = LoadLe16(request.At(12));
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
    if (!Holds(request, kTrGenFreqLevBytes)) return;
    const uint8_t generator_on = *request.At(4);
    const uint64_t freq_hz = DecodeFrequencyWord(LoadLe32(request.At(5)));
    const float level = LoadLeF32(request.At(9));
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
    if (!Holds(request, kSelectPathBytes)) return;
    const uint8_t selection = *request.At(4);
    request.ReplyTagEcho();
    std::lock_guard<std::mutex> engine_lock(engine_mutex_);
    preselector_.SelectPathCode(selection);
}

// The offset is stored and printed, then the reply; it takes effect at the next tuning.
void HardwareCommands::SetNcoOffset(CommandRequest& request) {
    if (!Holds(request, kNcoOffsetBytes)) return;
    const int32_t offset = LoadLeI32(request.At(4));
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
    if (!Holds(request, kNcoBytes)) return;
    const uint64_t freq_hz = LoadLe64(request.At(4));
    console_.Printf("CmdSetNco %u\n", static_cast<unsigned>(freq_hz));
    request.ReplyTagEcho();
    std::lock_guard<std::mutex> engine_lock(engine_mutex_);
    nco_.SetNcoFrequency(freq_hz);
}

}  // namespace zum::commands
