#include "hardware/record_control.h"

#include <algorithm>
#include <array>

namespace zum::hardware {
namespace {

// The longest packet the server sends (the start-up packet).
constexpr size_t kMaxPacketBytes = kInitialRecordPacketBytes;

}  // namespace

RecordControl::RecordControl(AcquisitionDriver& driver, AuxTrackingSink& aux, EngineHooks& engine,
                             platform::Sleeper& sleeper, platform::Console& console)
    : driver_(driver), aux_(aux), engine_(engine), sleeper_(sleeper), console_(console) {}

bool RecordControl::SendRu3D(std::span<const uint8_t> packet) {
    // The driver takes a mutable buffer; it gets a copy, so the record is never written by it.
    std::array<uint8_t, kMaxPacketBytes> buffer{};
    const int32_t length = PacketLength(packet);
    std::copy_n(packet.begin(), std::min<size_t>(static_cast<size_t>(length), buffer.size()),
                buffer.begin());
    int32_t length_io = length;
    const bool ok = driver_.Cmd_ExtIO(kExtIoPacket, buffer.data(), &length_io) != 0;
    if (!ok) console_.Printf("SetRu3D Failure\n");
    return ok;
}

bool RecordControl::SendPacket(std::span<uint8_t> packet) {
    SetModeBytes(packet, current_.PacketModeWord());
    return SendRu3D(packet);
}

bool RecordControl::SendUpdateBegin() {
    return SendRu3D(UpdateBeginPacket(current_.PacketModeWord()));
}

bool RecordControl::SendAuxTrackingByte() {
    return aux_.SendTrackingByte(current_.AuxTrackingByte());
}

uint32_t RecordControl::ComputeChangeMask() {
    return hardware::ComputeChangeMask(current_, sent_, vhf_30db_);
}

void RecordControl::CommitRecord() {
    if (engine_.AcquisitionStopped()) return;
    const uint32_t mode_word = current_.PacketModeWord();
    const uint32_t mask = current_.ChangeMask();
    SendRu3D(UpdateBeginPacket(mode_word));
    if (mask & kChangeTracking) SendPacket(current_.TrackingDdsPacket());
    if (mask & kChangePath) SendPacket(current_.PathSelectPacket());
    if (mask & kChangeFilter) SendPacket(current_.FilterAttenPacket());
    if (mask & kChangeNco) SendPacket(current_.NcoPacket());
    if (mask & kChangeAuxTrackingByte) SendAuxTrackingByte();
    SendRu3D(UpdateEndPacket(mode_word));
    engine_.MeasurementRestart();
}

void RecordControl::CommitChanges() {
    current_.SetChangeMask(ComputeChangeMask());
    CommitRecord();
    CopyCurrentToSent();
}

void RecordControl::SendInitialRecord(uint8_t generator_on) {
    engine_.InitEngineState();
    current_.Clear();
    sent_.Clear();
    uint32_t mode_word = kModeTuned;
    if (engine_.FftConfig() == 0) mode_word |= kModeLowRate;
    const auto packet = InitialRecordPacket(sent_.PacketModeWord());
    current_.SetPacketModeWord(mode_word);
    SendRu3D(packet);
    current_.SetAuxTrackingByte(AuxTrackingByteFor(generator_on, current_.RequestedFreq()));
    SendAuxTrackingByte();
}

void RecordControl::ResyncAcquisition() {
    const uint32_t mode_word = sent_.PacketModeWord();
    SendRu3D(UpdateBeginPacket(mode_word));
    sleeper_.SleepMs(kResyncPauseMs);
    SendRu3D(UpdateEndPacket(mode_word));
}

void RecordControl::DumpCurrentRecord() {
    console_.Write(FormatRecordDump(current_));
}

}  // namespace zum::hardware
