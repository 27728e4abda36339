// Receiver configuration packets: the bytes the digitiser box takes through SetRu3D
// (Cmd_ExtIO code 19).
//
// A packet is two mode bytes (bits 24-31 and 16-23 of the record's PacketModeWord), three
// selector bytes naming its kind, a data count, and the data:
//
//   kind            selector   count  data
//   TrackingDds     00 01 10   10     05 04 <frequency word, 4 bytes> 03 02 <amplitude, 2>
//   PathSelect      02 00 80    4     00 07 <PathCode / 256> <08, plus 04 from 30 MHz>
//   FilterAtten     04 00 80    4     the filter and attenuator word, little-endian
//   Nco             20 00 00    4     NCO tuning word
//   SampleRate      80 00 00    4     sampling index
//   UpdateBegin     00 00 04    0
//   UpdateEnd       00 00 08    0
//   InitialRecord   00 01 50   21     the start-up register writes
//
// Numbers inside the data are most significant byte first, except the filter word, which
// the box reads as a little-endian word. The packets that the record keeps (tracking, path,
// filter, NCO, sample rate) live inside the ReceiverRecord image (receiver_record.h) and are
// written there in place through these helpers; begin, end and start-up packets are built
// on their own. Pure functions over byte spans; used by the record operations, the
// preselector, the tracking generator and the NCO and sampling-rate control.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zum::hardware {

enum class PacketKind : uint8_t {
    kTrackingDds,
    kPathSelect,
    kFilterAtten,
    kNco,
    kSampleRate,
    kUpdateBegin,
    kUpdateEnd,
    kInitialRecord,
};

inline constexpr size_t kPacketHeaderBytes = 6;
inline constexpr size_t kTrackingDdsPacketBytes = 16;  // header + 10 data bytes
inline constexpr size_t kShortPacketBytes = 10;        // path, filter, NCO, sample rate
inline constexpr size_t kUpdatePacketBytes = 6;        // begin, end: header only
inline constexpr size_t kInitialRecordPacketBytes = 27;

// Bits of PacketModeWord, the word whose top two bytes go in front of every packet.
inline constexpr uint32_t kModeTuned = 1u << 24;    // set by every tuning
inline constexpr uint32_t kModeLowRate = 1u << 27;  // the low output rate (below 150 kHz)

inline uint8_t ModeByte0(uint32_t mode_word) {
    return static_cast<uint8_t>(mode_word >> 24);
}
inline uint8_t ModeByte1(uint32_t mode_word) {
    return static_cast<uint8_t>(mode_word >> 16);
}

// Bytes the packet of `kind` takes on the wire (6 + its data count).
size_t PacketBytes(PacketKind kind);

// Writes the packet of `kind` from its template into the start of `packet` (which must
// hold PacketBytes(kind) bytes): mode bytes 00 00, the kind's selector and data count, and
// its fixed data with every variable field 0.
void WritePacketTemplate(PacketKind kind, std::span<uint8_t> packet);

// Bytes 0 and 1 from the mode word.
void SetModeBytes(std::span<uint8_t> packet, uint32_t mode_word);

// Length handed to code 19: 6 + the data count in byte 5.
int32_t PacketLength(std::span<const uint8_t> packet);

// ---- Fields of the packets the record keeps ---------------------------------------------

// TrackingDds: the reference DDS frequency word and the 14-bit amplitude code.
inline constexpr size_t kTrackingFreqWordOffset = kPacketHeaderBytes + 2;
inline constexpr size_t kTrackingAmplitudeOffset = kPacketHeaderBytes + 8;
void SetTrackingFreqWord(std::span<uint8_t> packet, uint32_t freq_word);
void SetTrackingAmplitude(std::span<uint8_t> packet, uint16_t amplitude);
uint32_t TrackingFreqWordOf(std::span<const uint8_t> packet);
uint16_t TrackingAmplitudeOf(std::span<const uint8_t> packet);

// PathSelect: data byte 2 = path code / 256; data byte 3 = 0x08, plus 0x04 on the
// conversion path (30 MHz and up).
void SetPathData(std::span<uint8_t> packet, int32_t path_code, bool conversion_path);
// True when a path packet's data selects the conversion path (the 30 MHz bit).
bool PathSelectsConversion(std::span<const uint8_t> packet);

// FilterAtten: the filter and attenuator word, stored little-endian (data byte 2 holds bits
// 16-23, data byte 3 bits 24-31).
void SetFilterWord(std::span<uint8_t> packet, uint32_t word);
uint32_t FilterWordOf(std::span<const uint8_t> packet);

// Nco and SampleRate: one 32-bit value, most significant byte first.
void SetDataWord(std::span<uint8_t> packet, uint32_t word);
uint32_t DataWordOf(std::span<const uint8_t> packet);

// The data bytes of a packet (after the 6 header bytes, as many as byte 5 says).
std::span<const uint8_t> PacketData(std::span<const uint8_t> packet);

// The low 32 bits of trunc(value): how the NCO and DDS words, computed in double
// precision, become packet words (negative values in two's complement). Values that are not
// finite give 0.
uint32_t PacketWordOf(double value);

// ---- Packets built on their own ---------------------------------------------------------

// UpdateBegin and UpdateEnd with the mode bytes of `mode_word`.
std::array<uint8_t, kUpdatePacketBytes> UpdateBeginPacket(uint32_t mode_word);
std::array<uint8_t, kUpdatePacketBytes> UpdateEndPacket(uint32_t mode_word);

// The start-up packet: register 4 = 00 00 00 00, register 0 = 02 00 00 02, register 1 =
// 00 00 04, register 2 = 00 00, behind the mode bytes of `mode_word`.
std::array<uint8_t, kInitialRecordPacketBytes> InitialRecordPacket(uint32_t mode_word);

}  // namespace zum::hardware
