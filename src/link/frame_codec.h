// Frame format of the client link, shared by the server and the client library.
//
// A frame is a 20-byte little-endian header and a payload:
//   0  u16 marker 1 (0x0055)      2  u16 marker 2 (0x0033)     4  u16 reserved
//   6  u32 total length (20 + payload length)
//   10 u16 header checksum: sum of bytes 0..9
//   12 u32 command code
//   16 u32 data checksum: sum of bytes 12..15 and of the payload, modulo 2^32
//   20 payload
// Pure functions over bytes: no socket, no state. The receiver's step machine and the
// client's parser are built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zum::link {

inline constexpr size_t kFrameHeaderBytes = 20;
inline constexpr size_t kMaxFrameBytes = 256000;  // size of ReceiveBuffer and ReplyBuffer
inline constexpr size_t kMaxPayloadBytes = kMaxFrameBytes - kFrameHeaderBytes;  // 255 980
inline constexpr uint16_t kMarker1 = 0x0055;
inline constexpr uint16_t kMarker2 = 0x0033;

// 16-bit sum of header bytes 0..9, each an unsigned byte.
uint16_t HeaderChecksum(const uint8_t* header);

// 32-bit sum of the four command-code bytes (12..15) and the payload bytes.
uint32_t DataChecksum(const uint8_t* header, std::span<const uint8_t> payload);

// How the data checksum of an empty payload is written. The server's replies carry 0;
// requests carry the sum of the command-code bytes, which is what the receiver checks.
enum class EmptyPayloadChecksum { kZero, kCodeBytes };

// Writes one frame (header and payload) into `out`, which must hold 20 + payload bytes.
// Returns the total length written. The reserved bytes are 0.
size_t EncodeFrame(uint8_t* out, uint32_t code, std::span<const uint8_t> payload,
                   EmptyPayloadChecksum empty_rule);

// Convenience form that returns a new buffer (client side).
std::vector<uint8_t> EncodeRequest(uint32_t code, std::span<const uint8_t> payload);

// The header fields of a frame.
struct FrameHeader {
    uint16_t marker1 = 0;
    uint16_t marker2 = 0;
    uint16_t reserved = 0;
    uint32_t total_length = 0;
    uint16_t header_checksum = 0;
    uint32_t code = 0;
    uint32_t data_checksum = 0;
};

// Reads the header fields from 20 bytes (the first 12 are enough for the fields up to
// the header checksum).
FrameHeader DecodeHeader(const uint8_t* header);

// True when the markers read 0x0055 and 0x0033.
bool MarkersValid(const uint8_t* header);

// True when a total length can be held: at least the header, at most the receive buffer.
inline bool TotalLengthValid(uint32_t total_length) {
    return total_length >= kFrameHeaderBytes && total_length <= kMaxFrameBytes;
}

// Parser for a byte stream holding frames back to back (client side, fuzzing).
enum class ParseStatus { kComplete, kNeedMore, kInvalid };
struct ParsedFrame {
    ParseStatus status = ParseStatus::kNeedMore;
    uint32_t code = 0;
    std::span<const uint8_t> payload;  // points into the parsed bytes
    size_t consumed = 0;               // bytes of the stream this frame occupies
    const char* problem = "";          // for kInvalid: what is wrong, in a few words
};
// Looks at the start of `bytes`. `empty_rule` says which data checksum an empty payload
// must carry: kZero for server replies, kCodeBytes for requests.
ParsedFrame ParseFrame(std::span<const uint8_t> bytes, EmptyPayloadChecksum empty_rule);

}  // namespace zum::link
