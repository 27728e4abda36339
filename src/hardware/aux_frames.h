// The frames of the auxiliary controller on COM1: a type byte followed by its payload.
//
// Pure functions over bytes. The auxiliary serial port (aux_serial_port) encodes the frames
// the server sends into its 64-byte frame buffer; the simulated controller
// (sim/sim_aux_controller) decodes them as the controller's firmware does. Frames to the
// controller:
//   1  network record, 14 bytes                 15 bytes in all
//   3  tracking-generator byte (10 or 2)         2 bytes
//   4  commanding client's IPv4 address          5 bytes
//   5  system values: count n (32-bit little-endian), then n bytes of text   5 + n bytes
// Frames from the controller: 2 (a new network record, 14 bytes follow) and 6 (a request for
// the network record, nothing follows).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zum::hardware {

inline constexpr uint8_t kAuxFrameNetworkRecord = 1;  // to the controller
inline constexpr uint8_t kAuxFrameApplyNetwork = 2;   // from the controller
inline constexpr uint8_t kAuxFrameTrackingByte = 3;   // to the controller
inline constexpr uint8_t kAuxFrameClientAddress = 4;  // to the controller
inline constexpr uint8_t kAuxFrameSystemValues = 5;   // to the controller
inline constexpr uint8_t kAuxFrameNetworkQuery = 6;   // from the controller

inline constexpr size_t kAuxFrameBufferBytes = 64;  // the outgoing frame buffer
inline constexpr size_t kNetworkRecordBytes = 14;
inline constexpr size_t kClientAddressBytes = 4;
// The most text a frame type 5 carries: what the 64-byte buffer holds after the type byte
// and the count.
inline constexpr size_t kMaxSystemValuesBytes = kAuxFrameBufferBytes - 5;

using AuxFrameBuffer = std::array<uint8_t, kAuxFrameBufferBytes>;

// Each encoder writes one frame at the start of `out` and returns its length in bytes.
size_t EncodeNetworkRecordFrame(std::span<const uint8_t, kNetworkRecordBytes> record,
                                AuxFrameBuffer& out);
size_t EncodeTrackingByteFrame(uint8_t tracking_byte, AuxFrameBuffer& out);
size_t EncodeClientAddressFrame(std::span<const uint8_t, kClientAddressBytes> address,
                                AuxFrameBuffer& out);
// A text longer than kMaxSystemValuesBytes is cut to that length (the count says how much
// was kept): the controller's buffer cannot hold more, and the values at the start of the
// text stay readable instead of the whole frame being lost.
size_t EncodeSystemValuesFrame(std::span<const uint8_t> text, AuxFrameBuffer& out);

enum class AuxDecodeStatus {
    kComplete,  // a whole frame: type, payload, consumed
    kNeedMore,  // the bytes so far begin a frame that is not complete yet
    kInvalid,   // not a frame the controller knows (unknown type, or a type 5 count above
                // kMaxSystemValuesBytes): skip `consumed` (1) byte and look again
};

struct AuxFrameView {
    AuxDecodeStatus status = AuxDecodeStatus::kNeedMore;
    uint8_t type = 0;
    size_t consumed = 0;                 // bytes of the input the frame (or skip) takes
    std::span<const uint8_t> payload{};  // kComplete: the payload (type 5: the text only)
};

// Decodes the first frame of `bytes` as the controller reads frames from the server
// (types 1, 3, 4, 5).
AuxFrameView DecodeFrameToController(std::span<const uint8_t> bytes);

}  // namespace zum::hardware
