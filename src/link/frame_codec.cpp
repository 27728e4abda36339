#include "link/frame_codec.h"

#include <cstring>

#include "common/byte_order.h"

namespace zum::link {

uint16_t HeaderChecksum(const uint8_t* header) {
    uint16_t sum = 0;
    for (size_t i = 0; i < 10; ++i) sum = static_cast<uint16_t>(sum + header[i]);
    return sum;
}

uint32_t DataChecksum(const uint8_t* header, std::span<const uint8_t> payload) {
    uint32_t sum = 0;
    for (size_t i = 12; i < 16; ++i) sum += header[i];
    for (uint8_t b : payload) sum += b;
    return sum;
}

size_t EncodeFrame(uint8_t* out, uint32_t code, std::span<const uint8_t> payload,
                   EmptyPayloadChecksum empty_rule) {
    const auto total = static_cast<uint32_t>(kFrameHeaderBytes + payload.size());
    std::memset(out, 0, kFrameHeaderBytes);
    StoreLe16(out + 0, kMarker1);
    StoreLe16(out + 2, kMarker2);
    StoreLe32(out + 6, total);
    StoreLe16(out + 10, HeaderChecksum(out));
    StoreLe32(out + 12, code);
    if (!payload.empty()) std::memcpy(out + kFrameHeaderBytes, payload.data(), payload.size());
    uint32_t data_sum = 0;
    if (!payload.empty() || empty_rule == EmptyPayloadChecksum::kCodeBytes)
        data_sum = DataChecksum(out, payload);
    StoreLe32(out + 16, data_sum);
    return total;
}

std::vector<uint8_t> EncodeRequest(uint32_t code, std::span<const uint8_t> payload) {
    std::vector<uint8_t> frame(kFrameHeaderBytes + payload.size());
    EncodeFrame(frame.data(), code, payload, EmptyPayloadChecksum::kCodeBytes);
    return frame;
}

FrameHeader DecodeHeader(const uint8_t* header) {
    FrameHeader h;
    h.marker1 = LoadLe16(header + 0);
    h.marker2 = LoadLe16(header + 2);
    h.reserved = LoadLe16(header + 4);
    h.total_length = LoadLe32(header + 6);
    h.header_checksum = LoadLe16(header + 10);
    h.code = LoadLe32(header + 12);
    h.data_checksum = LoadLe32(header + 16);
    return h;
}

bool MarkersValid(const uint8_t* header) {
    return LoadLe16(header) == kMarker1 && LoadLe16(header + 2) == kMarker2;
}

ParsedFrame ParseFrame(std::span<const uint8_t> bytes, EmptyPayloadChecksum empty_rule) {
    ParsedFrame result;
    if (bytes.size() < 12) return result;
    const uint8_t* p = bytes.data();
    if (!MarkersValid(p)) {
        result.status = ParseStatus::kInvalid;
        result.problem = "bad frame markers";
        return result;
    }
    if (LoadLe16(p + 10) != HeaderChecksum(p)) {
        result.status = ParseStatus::kInvalid;
        result.problem = "bad header checksum";
        return result;
    }
    const uint32_t total = LoadLe32(p + 6);
    if (!TotalLengthValid(total)) {
        result.status = ParseStatus::kInvalid;
        result.problem = "bad frame length";
        return result;
    }
    if (bytes.size() < total) return result;
    const auto payload = bytes.subspan(kFrameHeaderBytes, total - kFrameHeaderBytes);
    uint32_t expected = 0;
    if (!payload.empty() || empty_rule == EmptyPayloadChecksum::kCodeBytes)
        expected = DataChecksum(p, payload);
    if (LoadLe32(p + 16) != expected) {
        result.status = ParseStatus::kInvalid;
        result.problem = "bad data checksum";
        return result;
    }
    result.status = ParseStatus::kComplete;
    result.code = LoadLe32(p + 12);
    result.payload = payload;
    result.consumed = total;
    return result;
}

}  // namespace zum::link
