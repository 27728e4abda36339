#include "hardware/receiver_record.h"

#include <algorithm>
#include <cstdio>

#include "common/byte_order.h"

namespace zum::hardware {
namespace {

bool DataDiffers(std::span<const uint8_t> a, std::span<const uint8_t> b, size_t offset,
                 size_t bytes) {
    return !std::equal(a.begin() + static_cast<std::ptrdiff_t>(offset),
                       a.begin() + static_cast<std::ptrdiff_t>(offset + bytes),
                       b.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

uint8_t AuxTrackingByteFor(uint8_t generator_on, uint64_t requested_freq_hz) {
    return generator_on != 0 && requested_freq_hz < kConversionPathFromHz ? kAuxTrackingOn
                                                                          : kAuxTrackingOff;
}

uint32_t ReceiverRecord::ChangeMask() const {
    return LoadLe32(image_.data() + kChangeMaskOffset);
}
void ReceiverRecord::SetChangeMask(uint32_t mask) {
    StoreLe32(image_.data() + kChangeMaskOffset, mask);
}

uint32_t ReceiverRecord::PacketModeWord() const {
    return LoadLe32(image_.data() + kPacketModeWordOffset);
}
void ReceiverRecord::SetPacketModeWord(uint32_t word) {
    StoreLe32(image_.data() + kPacketModeWordOffset, word);
}

uint64_t ReceiverRecord::TuningFreq() const {
    return LoadLe64(image_.data() + kTuningFreqOffset);
}
void ReceiverRecord::SetTuningFreq(uint64_t freq_hz) {
    StoreLe64(image_.data() + kTuningFreqOffset, freq_hz);
}

int32_t ReceiverRecord::AdcSampFreq() const {
    return LoadLeI32(image_.data() + kAdcSampFreqOffset);
}
void ReceiverRecord::SetAdcSampFreq(int32_t freq_hz) {
    StoreLeI32(image_.data() + kAdcSampFreqOffset, freq_hz);
}

double ReceiverRecord::NcoFreq() const {
    return LoadLeF64(image_.data() + kNcoFreqOffset);
}
void ReceiverRecord::SetNcoFreq(double freq_hz) {
    StoreLeF64(image_.data() + kNcoFreqOffset, freq_hz);
}

int32_t ReceiverRecord::NcoOffset() const {
    return LoadLeI32(image_.data() + kNcoOffsetOffset);
}
void ReceiverRecord::SetNcoOffset(int32_t offset) {
    StoreLeI32(image_.data() + kNcoOffsetOffset, offset);
}

uint64_t ReceiverRecord::TrackingFreq() const {
    return LoadLe64(image_.data() + kTrackingFreqOffset);
}
void ReceiverRecord::SetTrackingFreq(uint64_t freq_hz) {
    StoreLe64(image_.data() + kTrackingFreqOffset, freq_hz);
}

uint16_t ReceiverRecord::TrackingAmplitude() const {
    return LoadLe16(image_.data() + kTrackingAmplitudeOffset);
}
void ReceiverRecord::SetTrackingAmplitude(uint16_t amplitude) {
    StoreLe16(image_.data() + kTrackingAmplitudeOffset, amplitude);
}

uint32_t ReceiverRecord::FilterShiftWord() const {
    return LoadLe32(image_.data() + kFilterShiftWordOffset);
}
void ReceiverRecord::SetFilterShiftWord(uint32_t word) {
    StoreLe32(image_.data() + kFilterShiftWordOffset, word);
}

uint64_t ReceiverRecord::RequestedFreq() const {
    return LoadLe64(image_.data() + kRequestedFreqOffset);
}
void ReceiverRecord::SetRequestedFreq(uint64_t freq_hz) {
    StoreLe64(image_.data() + kRequestedFreqOffset, freq_hz);
}

uint32_t ReceiverRecord::NcoTuningWord() const {
    return DataWordOf(NcoPacket());
}

bool Vhf30dbFlag::Spend() {
    if (bits_ != kArmed) return false;
    bits_ = kSpent;
    return true;
}

uint32_t ComputeChangeMask(const ReceiverRecord& current, const ReceiverRecord& sent,
                           Vhf30dbFlag& vhf_30db) {
    const std::span<const uint8_t> a = current.Bytes();
    const std::span<const uint8_t> b = sent.Bytes();
    uint32_t mask = 0;
    const size_t tracking = ReceiverRecord::kTrackingDdsOffset;
    if (DataDiffers(a, b, tracking + kTrackingFreqWordOffset, 4) ||
        DataDiffers(a, b, tracking + kTrackingAmplitudeOffset, 2)) {
        mask |= kChangeTracking;
    }
    if (DataDiffers(a, b, ReceiverRecord::kPathSelectOffset + kPacketHeaderBytes, 4))
        mask |= kChangePath;
    if (DataDiffers(a, b, ReceiverRecord::kFilterAttenOffset + kPacketHeaderBytes, 4))
        mask |= kChangeFilter;
    if (DataDiffers(a, b, ReceiverRecord::kNcoOffset + kPacketHeaderBytes, 4)) mask |= kChangeNco;
    if (current.AuxTrackingByte() != sent.AuxTrackingByte()) mask |= kChangeAuxTrackingByte;
    if (vhf_30db.Spend()) mask |= kChangeFilter;
    return mask;
}

std::string FormatRecordDump(const ReceiverRecord& record) {
    // The frequencies go out as 32-bit numbers, as the dump has always shown them. The line
    // "Frequenza ADC Idx" shows the NCO frequency, the same value as the line above it: the
    // record holds no other value in a floating format that it could name.
    char text[1024];
    const int n =
        std::snprintf(text, sizeof text,
                      "---------------------------------------------------------------------\n"
                      "Current Record Debug Info\n\n"
                      "TuningFreq: %u\n"
                      "\nDATI Filtri\n"
                      "595 IN300: %x\n"
                      "\nDATI ADC\n"
                      "AdcSampFreq: %d\n"
                      "\nDATI NCO\n"
                      "Frequenza NCO: %10.0f\n"
                      "Frequenza ADC Idx: %10.0f\n"
                      "Offset NCO: %d\n"
                      "NCO Tuning Word: 0x%08x\n"
                      "\nDATI Tracking\n"
                      "Frequenza DDS di riferimento: %u\n"
                      "Ampiezza DDS di riferimento: %x\n",
                      static_cast<unsigned>(record.TuningFreq()), record.FilterShiftWord(),
                      record.AdcSampFreq(), record.NcoFreq(), record.NcoFreq(), record.NcoOffset(),
                      record.NcoTuningWord(), static_cast<unsigned>(record.TrackingFreq()),
                      static_cast<unsigned>(record.TrackingAmplitude()));
    if (n < 0) return {};
    return std::string(text, std::min(static_cast<size_t>(n), sizeof text - 1));
}

}  // namespace zum::hardware
