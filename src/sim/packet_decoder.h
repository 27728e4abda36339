// Decoder of the receiver configuration packets (Cmd_ExtIO code 19).
//
// Pure functions over the bytes the server hands to the digitiser: a packet is two mode
// bytes, three selector bytes naming its kind, a data count and the data, with every
// number inside the data most significant byte first. The simulated digitiser decodes each
// packet with DecodePacket and applies it to its registers (digitiser_registers.h); tests
// use it to read back what the server sent. Nothing here keeps state or allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zum::sim {

inline constexpr size_t kPacketHeaderBytes = 6;

enum class PacketKind : uint8_t {
    kTrackingDds,    // selector 00 01 10: DDS register writes (frequency word, amplitude)
    kPathSelect,     // 02 00 80: input path and path code
    kFilterAtten,    // 04 00 80: HF filter bank and step attenuator
    kNco,            // 20 00 00: NCO tuning word
    kSampleRate,     // 80 00 00: sampling index
    kUpdateBegin,    // 00 00 04
    kUpdateEnd,      // 00 00 08
    kInitialRecord,  // 00 01 50: the start-up DDS register writes
};

// Name of a kind for messages and test output ("NcoPacket", ...).
std::string_view PacketKindName(PacketKind kind);

// One register write of a DDS packet: a count n + 1, the register number, n value bytes.
struct RegisterWrite {
    uint8_t reg = 0;
    uint8_t value_bytes = 0;  // n, 1 to 4
    uint32_t value = 0;       // the n bytes, most significant first
};

inline constexpr size_t kMaxRegisterWrites = 16;

struct DecodedPacket {
    PacketKind kind = PacketKind::kUpdateBegin;
    uint8_t mode_byte0 = 0;  // bits 24-31 of the server's packet mode word
    uint8_t mode_byte1 = 0;  // bits 16-23
    // kTrackingDds and kInitialRecord.
    std::array<RegisterWrite, kMaxRegisterWrites> writes{};
    size_t write_count = 0;
    // kPathSelect: data byte 2 (path code / 256) and data byte 3 (0x08, plus 0x04 for the
    // conversion path).
    uint8_t path_code = 0;
    uint8_t path_flags = 0;
    // kFilterAtten: data byte 2 (one bit per HF filter) and data byte 3 (bits 2-3 switch the
    // HF filter bank in, bits 4-5 the attenuator code).
    uint8_t hf_filter_bits = 0;
    uint8_t filter_control = 0;
    // kNco.
    uint32_t nco_word = 0;
    // kSampleRate.
    int32_t sampling_index = 0;

    bool ConversionPath() const { return (path_flags & 0x04) != 0; }
    bool HfFilterBankOn() const { return (filter_control & 0x0C) == 0x0C; }
    int AttenuatorCode() const { return (filter_control >> 4) & 0x03; }
};

enum class DecodeStatus {
    kComplete,  // one whole packet; `packet` holds it
    kNeedMore,  // the bytes end before the header or the data count says
    kInvalid,   // not a packet the digitiser knows; `problem` says why
};

struct PacketDecode {
    DecodeStatus status = DecodeStatus::kInvalid;
    DecodedPacket packet{};
    std::string_view problem{};  // static text, empty unless kInvalid or kNeedMore
};

// Decodes one packet that must fill `bytes` exactly (the code 19 length is 6 + its data
// count; more bytes than that are invalid). Fixed data bytes and data counts are checked,
// and DDS register runs must end exactly at the end of the data.
PacketDecode DecodePacket(std::span<const uint8_t> bytes);

}  // namespace zum::sim
