// ReceiverRecord: the receiver's state as the digitiser box knows it, kept as configuration
// packets beside the tuning values they were computed from.
//
// The record is a 113-byte image with a fixed layout, because the commit compares the data
// bytes of its packets with those of the copy last sent, and the copy after a commit is the
// whole image. The packets sit inside it exactly as they go on the wire (receiver_packets.h);
// numbers outside the packets are little-endian. Every field is read and written through the
// accessors below, which use the explicit byte-order helpers, so nothing depends on the
// compiler's struct layout:
//
//   offset  bytes  field
//     0       4    ChangeMask            packets the next commit sends (kChange* bits)
//     4      16    TrackingDdsPacket
//    20      10    PathSelectPacket
//    30      10    FilterAttenPacket
//    40      10    NcoPacket
//    50      10    SampleRatePacket
//    60       4    PacketModeWord        bit 24 tuned, bit 27 low output rate
//    64       1    AuxTrackingByte       10: tracking generator on below 30 MHz, else 2
//    65       8    TuningFreq            Hz the NCO works at (FrontEndTune's result)
//    73       4    AdcSampFreq           Hz, the ADC clock in use
//    77       8    NcoFreq               Hz the NCO word was computed for (double)
//    85       4    NcoOffset             last CmdSetNcoOffset value, copied at each tuning
//    89       8    TrackingFreq          Hz, tracking reference frequency
//    97       2    TrackingAmplitude     14-bit DDS amplitude code
//    99       4    FilterShiftWord       the filter packet's data as a little-endian word
//   103       2    (never written)
//   105       8    RequestedFreq         Hz, receive frequency last asked for
//
// A record is a plain value; the two instances (current and sent) belong to RecordControl
// (record_control.h). Not thread-safe: the holder of EngineMutex reads and writes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "hardware/receiver_packets.h"

namespace zum::hardware {

// Bits of ChangeMask: the packets (and the auxiliary byte) a commit sends.
inline constexpr uint32_t kChangeTracking = 0x08;
inline constexpr uint32_t kChangePath = 0x20;
inline constexpr uint32_t kChangeFilter = 0x40;
inline constexpr uint32_t kChangeNco = 0x100;
inline constexpr uint32_t kChangeAuxTrackingByte = 0x200;

// Values of AuxTrackingByte.
inline constexpr uint8_t kAuxTrackingOn = 10;  // tracking generator on, receive below 30 MHz
inline constexpr uint8_t kAuxTrackingOff = 2;  // any other case

// Border between the direct-sampling path and the conversion path.
inline constexpr uint64_t kConversionPathFromHz = 30000000;

// The tracking byte for the auxiliary controller: 10 when the generator is on (1) and the
// receive frequency lies below 30 MHz, else 2.
uint8_t AuxTrackingByteFor(uint8_t generator_on, uint64_t requested_freq_hz);

class ReceiverRecord {
  public:
    static constexpr size_t kBytes = 113;

    static constexpr size_t kChangeMaskOffset = 0;
    static constexpr size_t kTrackingDdsOffset = 4;
    static constexpr size_t kPathSelectOffset = 20;
    static constexpr size_t kFilterAttenOffset = 30;
    static constexpr size_t kNcoOffset = 40;
    static constexpr size_t kSampleRateOffset = 50;
    static constexpr size_t kPacketModeWordOffset = 60;
    static constexpr size_t kAuxTrackingByteOffset = 64;
    static constexpr size_t kTuningFreqOffset = 65;
    static constexpr size_t kAdcSampFreqOffset = 73;
    static constexpr size_t kNcoFreqOffset = 77;
    static constexpr size_t kNcoOffsetOffset = 85;
    static constexpr size_t kTrackingFreqOffset = 89;
    static constexpr size_t kTrackingAmplitudeOffset = 97;
    static constexpr size_t kFilterShiftWordOffset = 99;
    static constexpr size_t kRequestedFreqOffset = 105;

    // All fields zero (the state at start-up).
    ReceiverRecord() = default;

    uint32_t ChangeMask() const;
    void SetChangeMask(uint32_t mask);

    // The packets, in place (writes go straight into the record).
    std::span<uint8_t, kTrackingDdsPacketBytes> TrackingDdsPacket() {
        return Packet16(kTrackingDdsOffset);
    }
    std::span<uint8_t, kShortPacketBytes> PathSelectPacket() { return Packet10(kPathSelectOffset); }
    std::span<uint8_t, kShortPacketBytes> FilterAttenPacket() {
        return Packet10(kFilterAttenOffset);
    }
    std::span<uint8_t, kShortPacketBytes> NcoPacket() { return Packet10(kNcoOffset); }
    std::span<uint8_t, kShortPacketBytes> SampleRatePacket() { return Packet10(kSampleRateOffset); }
    std::span<const uint8_t, kTrackingDdsPacketBytes> TrackingDdsPacket() const {
        return std::span<const uint8_t, kTrackingDdsPacketBytes>(image_.data() + kTrackingDdsOffset,
                                                                 kTrackingDdsPacketBytes);
    }
    std::span<const uint8_t, kShortPacketBytes> PathSelectPacket() const {
        return CPacket10(kPathSelectOffset);
    }
    std::span<const uint8_t, kShortPacketBytes> FilterAttenPacket() const {
        return CPacket10(kFilterAttenOffset);
    }
    std::span<const uint8_t, kShortPacketBytes> NcoPacket() const { return CPacket10(kNcoOffset); }
    std::span<const uint8_t, kShortPacketBytes> SampleRatePacket() const {
        return CPacket10(kSampleRateOffset);
    }

    uint32_t PacketModeWord() const;
    void SetPacketModeWord(uint32_t word);
    uint8_t AuxTrackingByte() const { return image_[kAuxTrackingByteOffset]; }
    void SetAuxTrackingByte(uint8_t value) { image_[kAuxTrackingByteOffset] = value; }
    uint64_t TuningFreq() const;
    void SetTuningFreq(uint64_t freq_hz);
    int32_t AdcSampFreq() const;
    void SetAdcSampFreq(int32_t freq_hz);
    double NcoFreq() const;
    void SetNcoFreq(double freq_hz);
    int32_t NcoOffset() const;
    void SetNcoOffset(int32_t offset);
    uint64_t TrackingFreq() const;
    void SetTrackingFreq(uint64_t freq_hz);
    uint16_t TrackingAmplitude() const;
    void SetTrackingAmplitude(uint16_t amplitude);
    uint32_t FilterShiftWord() const;
    void SetFilterShiftWord(uint32_t word);
    uint64_t RequestedFreq() const;
    void SetRequestedFreq(uint64_t freq_hz);

    // The NCO word as a number (the NCO packet's data, most significant byte first).
    uint32_t NcoTuningWord() const;

    // The whole image, as the copy after a commit takes it.
    std::span<const uint8_t, kBytes> Bytes() const { return image_; }
    void Clear() { image_.fill(0); }

    friend bool operator==(const ReceiverRecord&, const ReceiverRecord&) = default;

  private:
    std::span<uint8_t, kShortPacketBytes> Packet10(size_t offset) {
        return std::span<uint8_t, kShortPacketBytes>(image_.data() + offset, kShortPacketBytes);
    }
    std::span<const uint8_t, kShortPacketBytes> CPacket10(size_t offset) const {
        return std::span<const uint8_t, kShortPacketBytes>(image_.data() + offset,
                                                           kShortPacketBytes);
    }
    std::span<uint8_t, kTrackingDdsPacketBytes> Packet16(size_t offset) {
        return std::span<uint8_t, kTrackingDdsPacketBytes>(image_.data() + offset,
                                                           kTrackingDdsPacketBytes);
    }

    std::array<uint8_t, kBytes> image_{};
};

static_assert(ReceiverRecord::kRequestedFreqOffset + 8 == ReceiverRecord::kBytes);
static_assert(ReceiverRecord::kSampleRateOffset + kShortPacketBytes ==
              ReceiverRecord::kPacketModeWordOffset);

// The one-shot flag that makes the commit after a VHF tuning at 30 dB resend the filter
// packet even when its data did not change: clear -> armed (a VHF tuning at 30 dB) -> spent
// (the next change computation). A VHF tuning at any other attenuation clears it; once spent,
// another VHF tuning at 30 dB does not re-arm it until such a tuning has cleared it.
class Vhf30dbFlag {
  public:
    static constexpr uint8_t kArmed = 0x01;
    static constexpr uint8_t kSpent = 0x02;

    // A VHF tuning at 30 dB.
    void Arm() { bits_ |= kArmed; }
    // A VHF tuning at any other attenuation.
    void Clear() { bits_ = 0; }
    // True once, when armed and not yet spent; the flag is spent afterwards.
    bool Spend();
    uint8_t Bits() const { return bits_; }

  private:
    uint8_t bits_ = 0;
};

// The packets whose data differ between `current` and `sent`: kChangeTracking when the
// tracking frequency word or amplitude bytes differ; kChangePath, kChangeFilter, kChangeNco
// when the 4 data bytes of that packet differ; kChangeAuxTrackingByte when the byte differs.
// Headers and the sample-rate packet are not compared. An armed `vhf_30db` adds
// kChangeFilter and is spent.
uint32_t ComputeChangeMask(const ReceiverRecord& current, const ReceiverRecord& sent,
                           Vhf30dbFlag& vhf_30db);

// The console dump of a record, every line of it, as one text.
std::string FormatRecordDump(const ReceiverRecord& record);

}  // namespace zum::hardware
