#include "sim/packet_decoder.h"

#include "common/byte_order.h"

namespace zum::sim {
namespace {

struct KindFormat {
    PacketKind kind;
    uint8_t selector[3];
    int data_bytes;  // fixed data count, or -1 for a register-write run
};

constexpr KindFormat kFormats[] = {
    {PacketKind::kTrackingDds, {0x00, 0x01, 0x10}, -1},
    {PacketKind::kPathSelect, {0x02, 0x00, 0x80}, 4},
    {PacketKind::kFilterAtten, {0x04, 0x00, 0x80}, 4},
    {PacketKind::kNco, {0x20, 0x00, 0x00}, 4},
    {PacketKind::kSampleRate, {0x80, 0x00, 0x00}, 4},
    {PacketKind::kUpdateBegin, {0x00, 0x00, 0x04}, 0},
    {PacketKind::kUpdateEnd, {0x00, 0x00, 0x08}, 0},
    {PacketKind::kInitialRecord, {0x00, 0x01, 0x50}, -1},
};

PacketDecode Invalid(std::string_view problem) {
    return {.status = DecodeStatus::kInvalid, .problem = problem};
}

// A run of register writes: count n + 1, register, n value bytes, repeated to the end.
bool DecodeRegisterRun(std::span<const uint8_t> data, DecodedPacket& packet,
                       std::string_view& problem) {
    size_t pos = 0;
    while (pos < data.size()) {
        const unsigned count = data[pos];
        if (count < 2 || count > 5) {
            problem = "register write with a count outside 2..5";
            return false;
        }
        if (pos + 1 + count > data.size()) {
            problem = "register write runs past the data";
            return false;
        }
        if (packet.write_count == kMaxRegisterWrites) {
            problem = "too many register writes";
            return false;
        }
        RegisterWrite& write = packet.writes[packet.write_count++];
        write.reg = data[pos + 1];
        write.value_bytes = static_cast<uint8_t>(count - 1);
        write.value = 0;
        for (unsigned i = 0; i < write.value_bytes; ++i)
            write.value = (write.value << 8) | data[pos + 2 + i];
        pos += 1 + count;
    }
    if (packet.write_count == 0) {
        problem = "no register writes";
        return false;
    }
    return true;
}

}  // namespace

std::string_view PacketKindName(PacketKind kind) {
    switch (kind) {
        case PacketKind::kTrackingDds:
            return "TrackingDdsPacket";
        case PacketKind::kPathSelect:
            return "PathSelectPacket";
        case PacketKind::kFilterAtten:
            return "FilterAttenPacket";
        case PacketKind::kNco:
            return "NcoPacket";
        case PacketKind::kSampleRate:
            return "SampleRatePacket";
        case PacketKind::kUpdateBegin:
            return "UpdateBeginPacket";
        case PacketKind::kUpdateEnd:
            return "UpdateEndPacket";
        case PacketKind::kInitialRecord:
            return "InitialRecordPacket";
    }
    return "?";
}

PacketDecode DecodePacket(std::span<const uint8_t> bytes) {
    if (bytes.size() < kPacketHeaderBytes)
        return {.status = DecodeStatus::kNeedMore, .problem = "shorter than the header"};
    const size_t data_bytes = bytes[5];
    if (bytes.size() < kPacketHeaderBytes + data_bytes)
        return {.status = DecodeStatus::kNeedMore, .problem = "shorter than its data count"};
    if (bytes.size() > kPacketHeaderBytes + data_bytes)
        return Invalid("longer than its data count");

    const KindFormat* format = nullptr;
    for (const KindFormat& candidate : kFormats) {
        if (bytes[2] == candidate.selector[0] && bytes[3] == candidate.selector[1] &&
            bytes[4] == candidate.selector[2]) {
            format = &candidate;
            break;
        }
    }
    if (format == nullptr) return Invalid("unknown selector bytes");
    if (format->data_bytes >= 0 && data_bytes != static_cast<size_t>(format->data_bytes))
        return Invalid("wrong data count for its kind");

    PacketDecode decode{.status = DecodeStatus::kComplete};
    DecodedPacket& packet = decode.packet;
    packet.kind = format->kind;
    packet.mode_byte0 = bytes[0];
    packet.mode_byte1 = bytes[1];
    const std::span<const uint8_t> data = bytes.subspan(kPacketHeaderBytes);

    switch (packet.kind) {
        case PacketKind::kTrackingDds:
        case PacketKind::kInitialRecord:
            if (!DecodeRegisterRun(data, packet, decode.problem)) return Invalid(decode.problem);
            break;
        case PacketKind::kPathSelect:
            if (data[0] != 0x00 || data[1] != 0x07) return Invalid("path data must start 00 07");
            packet.path_code = data[2];
            packet.path_flags = data[3];
            break;
        case PacketKind::kFilterAtten:
            if (data[0] != 0x00 || data[1] != 0x00) return Invalid("filter data must start 00 00");
            packet.hf_filter_bits = data[2];
            packet.filter_control = data[3];
            break;
        case PacketKind::kNco:
            packet.nco_word = LoadBe32(data.data());
            break;
        case PacketKind::kSampleRate:
            packet.sampling_index = static_cast<int32_t>(LoadBe32(data.data()));
            break;
        case PacketKind::kUpdateBegin:
        case PacketKind::kUpdateEnd:
            break;
    }
    return decode;
}

}  // namespace zum::sim
