#include "hardware/aux_frames.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

namespace zum::hardware {
namespace {

size_t Encode(uint8_t type, std::span<const uint8_t> payload, AuxFrameBuffer& out) {
    out[0] = type;
    std::memcpy(out.data() + 1, payload.data(), payload.size());
    return 1 + payload.size();
}

// A frame of a fixed payload length, or a request for more bytes.
AuxFrameView Fixed(std::span<const uint8_t> bytes, size_t payload_bytes) {
    if (bytes.size() < 1 + payload_bytes) return {AuxDecodeStatus::kNeedMore, bytes[0], 0, {}};
    return {AuxDecodeStatus::kComplete, bytes[0], 1 + payload_bytes,
            bytes.subspan(1, payload_bytes)};
}

}  // namespace

size_t EncodeNetworkRecordFrame(std::span<const uint8_t, kNetworkRecordBytes> record,
                                AuxFrameBuffer& out) {
    return Encode(kAuxFrameNetworkRecord, record, out);
}

size_t EncodeTrackingByteFrame(uint8_t tracking_byte, AuxFrameBuffer& out) {
    const uint8_t payload[1] = {tracking_byte};
    return Encode(kAuxFrameTrackingByte, payload, out);
}

size_t EncodeClientAddressFrame(std::span<const uint8_t, kClientAddressBytes> address,
                                AuxFrameBuffer& out) {
    return Encode(kAuxFrameClientAddress, address, out);
}

size_t EncodeSystemValuesFrame(std::span<const uint8_t> text, AuxFrameBuffer& out) {
    const size_t n = std::min(text.size(), kMaxSystemValuesBytes);
    out[0] = kAuxFrameSystemValues;
    StoreLe32(out.data() + 1, static_cast<uint32_t>(n));
    std::memcpy(out.data() + 5, text.data(), n);
    return 5 + n;
}

AuxFrameView DecodeFrameToController(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return {};
    switch (bytes[0]) {
        case kAuxFrameNetworkRecord:
            return Fixed(bytes, kNetworkRecordBytes);
        case kAuxFrameTrackingByte:
            return Fixed(bytes, 1);
        case kAuxFrameClientAddress:
            return Fixed(bytes, kClientAddressBytes);
        case kAuxFrameSystemValues: {
            if (bytes.size() < 5) return {AuxDecodeStatus::kNeedMore, bytes[0], 0, {}};
            // The count is checked against the buffer before anything is taken on its word.
            const uint32_t n = LoadLe32(bytes.data() + 1);
            if (n > kMaxSystemValuesBytes) return {AuxDecodeStatus::kInvalid, bytes[0], 1, {}};
            if (bytes.size() < 5 + n) return {AuxDecodeStatus::kNeedMore, bytes[0], 0, {}};
            return {AuxDecodeStatus::kComplete, bytes[0], 5 + n, bytes.subspan(5, n)};
        }
        default:
            return {AuxDecodeStatus::kInvalid, bytes[0], 1, {}};
    }
}

}  // namespace zum::hardware
