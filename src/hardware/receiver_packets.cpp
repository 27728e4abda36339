/*
 * Lays out and reads the configuration packets as raw bytes. One table gives each kind its
 * selector and data count; the template writer turns that into a header plus fixed data, and the
 * setters then patch single fields at fixed offsets. A template has to be written before its
 * setters and mode bytes, because it clears the whole packet. Nothing is kept between calls, and
 * the caller must supply a span long enough for the kind.
 */
#include "hardware/receiver_packets.h"

#include <algorithm>
#include <cmath>

#include "common/byte_order.h"

namespace zum::hardware {
namespace {

struct PacketFormat {
    uint8_t selector[3];
    uint8_t data_bytes;
};

PacketFormat FormatOf(PacketKind kind) {
    switch (kind) {
        case PacketKind::kTrackingDds:
            return {{0x00, 0x01, 0x10}, 10};
        case PacketKind::kPathSelect:
            return {{0x02, 0x00, 0x80}, 4};
        case PacketKind::kFilterAtten:
            return {{0x04, 0x00, 0x80}, 4};
        case PacketKind::kNco:
            return {{0x20, 0x00, 0x00}, 4};
        case PacketKind::kSampleRate:
            return {{0x80, 0x00, 0x00}, 4};
        case PacketKind::kUpdateBegin:
            return {{0x00, 0x00, 0x04}, 0};
        case PacketKind::kUpdateEnd:
            return {{0x00, 0x00, 0x08}, 0};
        case PacketKind::kInitialRecord:
            return {{0x00, 0x01, 0x50}, 21};
    }
    // Reached only by a value outside the enumeration, which becomes a bare header with a zero
    // selector.
    return {{0x00, 0x00, 0x00}, 0};
}

// The register writes of the start-up packet: each a count n + 1, the register, n bytes.
constexpr std::array<uint8_t, 21> kInitialRegisterWrites = {
    0x05, 0x04, 0x00, 0x00, 0x00, 0x00,  // register 4 = 00 00 00 00
    0x05, 0x00, 0x02, 0x00, 0x00, 0x02,  // register 0 = 02 00 00 02
    0x04, 0x01, 0x00, 0x00, 0x04,        // register 1 = 00 00 04
    0x03, 0x02, 0x00, 0x00,              // register 2 = 00 00
};

// The fixed data of the tracking packet: two register writes, frequency word (register 4)
// and amplitude (register 2), both 0.
constexpr std::array<uint8_t, 10> kTrackingTemplateData = {0x05, 0x04, 0x00, 0x00, 0x00,
                                                           0x00, 0x03, 0x02, 0x00, 0x00};

}  // namespace

size_t PacketBytes(PacketKind kind) {
    return kPacketHeaderBytes + FormatOf(kind).data_bytes;
}

void WritePacketTemplate(PacketKind kind, std::span<uint8_t> packet) {
    const PacketFormat format = FormatOf(kind);
    // Clears exactly the bytes of this kind, 10 for a path packet, so bytes behind it in a longer
    // span stay as they are.
    std::fill_n(packet.begin(), PacketBytes(kind), uint8_t{0});
    packet[2] = format.selector[0];
    packet[3] = format.selector[1];
    packet[4] = format.selector[2];
    packet[5] = format.data_bytes;
    uint8_t* data = packet.data() + kPacketHeaderBytes;
    switch (kind) {
        case PacketKind::kTrackingDds:
            std::copy(kTrackingTemplateData.begin(), kTrackingTemplateData.end(), data);
            break;
        case PacketKind::kPathSelect:
            // SetPathData rewrites data bytes 2 and 3 but not this one, so it reaches the packet
            // only through the template.
            data[1] = 0x07;
            data[3] = 0x08;
            break;
        case PacketKind::kInitialRecord:
            std::copy(kInitialRegisterWrites.begin(), kInitialRegisterWrites.end(), data);
            break;
        case PacketKind::kFilterAtten:
        case PacketKind::kNco:
        case PacketKind::kSampleRate:
        case PacketKind::kUpdateBegin:
        case PacketKind::kUpdateEnd:
            break;
    }
}

void SetModeBytes(std::span<uint8_t> packet, uint32_t mode_word) {
    packet[0] = ModeByte0(mode_word);
    packet[1] = ModeByte1(mode_word);
}

int32_t PacketLength(std::span<const uint8_t> packet) {
    // Reads the count from the packet itself, so the template must be in place: a tracking packet
    // gives 6 + 10 = 16.
    return static_cast<int32_t>(kPacketHeaderBytes + packet[5]);
}

void SetTrackingFreqWord(std::span<uint8_t> packet, uint32_t freq_word) {
    StoreBe32(packet.data() + kTrackingFreqWordOffset, freq_word);
}

void SetTrackingAmplitude(std::span<uint8_t> packet, uint16_t amplitude) {
    StoreBe16(packet.data() + kTrackingAmplitudeOffset, amplitude);
}

uint32_t TrackingFreqWordOf(std::span<const uint8_t> packet) {
    return LoadBe32(packet.data() + kTrackingFreqWordOffset);
}

uint16_t TrackingAmplitudeOf(std::span<const uint8_t> packet) {
    return LoadBe16(packet.data() + kTrackingAmplitudeOffset);
}

void SetPathData(std::span<uint8_t> packet, int32_t path_code, bool conversion_path) {
    uint8_t* data = packet.data() + kPacketHeaderBytes;
    // Keeps the second byte of the code: 0x300 gives 3 and 0x700 gives 7, while the low byte is
    // dropped.
    data[2] = static_cast<uint8_t>(path_code / 256);
    // The byte is written whole, so an earlier conversion bit disappears when the path goes back.
    data[3] = static_cast<uint8_t>(0x08 | (conversion_path ? 0x04 : 0x00));
}

bool PathSelectsConversion(std::span<const uint8_t> packet) {
    return (packet[kPacketHeaderBytes + 3] & 0x04) != 0;
}

void SetFilterWord(std::span<uint8_t> packet, uint32_t word) {
    // 0x3C010000 is stored as 00 00 01 3C, the reverse of the byte order in SetDataWord.
    StoreLe32(packet.data() + kPacketHeaderBytes, word);
}

uint32_t FilterWordOf(std::span<const uint8_t> packet) {
    return LoadLe32(packet.data() + kPacketHeaderBytes);
}

void SetDataWord(std::span<uint8_t> packet, uint32_t word) {
    StoreBe32(packet.data() + kPacketHeaderBytes, word);
}

uint32_t DataWordOf(std::span<const uint8_t> packet) {
    return LoadBe32(packet.data() + kPacketHeaderBytes);
}

std::span<const uint8_t> PacketData(std::span<const uint8_t> packet) {
    return packet.subspan(kPacketHeaderBytes, packet[5]);
}

uint32_t PacketWordOf(double value) {
    // Keeps a NaN or infinity away from the final cast, whose result would be undefined.
    if (!std::isfinite(value)) return 0;
    constexpr double kWordRange = 4294967296.0;  // 2^32
    // trunc is exact and so is fmod of an integral double, whatever its size, so this is
    // the low word of the integer itself without a conversion that could overflow.
    double low = std::fmod(std::trunc(value), kWordRange);
    // fmod keeps the sign of its dividend: -1.5 truncates to -1 and becomes 4294967295, which is
    // 0xFFFFFFFF.
    if (low < 0) low += kWordRange;
    return static_cast<uint32_t>(low);
}

std::array<uint8_t, kUpdatePacketBytes> UpdateBeginPacket(uint32_t mode_word) {
    std::array<uint8_t, kUpdatePacketBytes> packet{};
    WritePacketTemplate(PacketKind::kUpdateBegin, packet);
    // Follows the template, which zeroes bytes 0 and 1; mode word 0x09000000 gives 09 00 00 00 04
    // 00.
    SetModeBytes(packet, mode_word);
    return packet;
}

std::array<uint8_t, kUpdatePacketBytes> UpdateEndPacket(uint32_t mode_word) {
    std::array<uint8_t, kUpdatePacketBytes> packet{};
    WritePacketTemplate(PacketKind::kUpdateEnd, packet);
    SetModeBytes(packet, mode_word);
    return packet;
}

std::array<uint8_t, kInitialRecordPacketBytes> InitialRecordPacket(uint32_t mode_word) {
    // The array size must equal the table's 6 + 21 bytes, because the template fills by the table
    // and not by the span.
    std::array<uint8_t, kInitialRecordPacketBytes> packet{};
    WritePacketTemplate(PacketKind::kInitialRecord, packet);
    SetModeBytes(packet, mode_word);
    return packet;
}

}  // namespace zum::hardware
